// The runner through the real executables: input window, exit statuses, output copy, the
// integrity check of the embedded image and the trap path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "runner/module_image_format.h"
#include "tests/support/apng_writer.h"
#include "tests/support/process_conditions.h"

namespace {

const std::string SAMPLER = SAMPLER_PATH;
const std::string PROBE = PROBE_PATH;

Bytes probe_command(char command, uint8_t arg = 0) { return {static_cast<uint8_t>(command), arg}; }

TEST(RunnerE2E, EmptyInputIsRejectedWithNoOutput) {
    const ProcessResult r = run_process(SAMPLER, {});
    EXPECT_EQ(r.status, 64);
    EXPECT_TRUE(r.out.empty());
    EXPECT_TRUE(r.err.empty());
}

TEST(RunnerE2E, InputWindow) {
    // The largest request reaches the module, which rejects the image (not a PNG): 64.
    const Bytes image(REQUEST_IMAGE_MAX, 0);
    ASSERT_EQ(request(image, 0.0).size(), static_cast<size_t>(MAX_REQUEST_SIZE));
    const ProcessResult largest = run_process(SAMPLER, request(image, 0.0));
    EXPECT_EQ(largest.status, 64);
    // One byte more ends with 2 before the module runs.
    Bytes over = request(image, 0.0);
    over.push_back(0);
    const ProcessResult too_long = run_process(SAMPLER, over);
    EXPECT_EQ(too_long.status, 2);
    EXPECT_TRUE(too_long.out.empty());
    // Far more: still 2, and nothing beyond the window is needed.
    const ProcessResult far = run_process(SAMPLER, Bytes(20000000, 'x'));
    EXPECT_EQ(far.status, 2);
    EXPECT_TRUE(far.err.empty());
}

TEST(RunnerE2E, ModuleResultsMapToExitStatuses) {
    struct Case {
        Bytes input;
        int status;
    } cases[] = {
        {probe_command('T'), 2},       // wrote output, then trapped
        {probe_command('H'), 2},       // result above 255
        {probe_command('N'), 2},       // negative result
        {probe_command('R'), 64},      // wrote output, then rejected
        {probe_command('E', 5), 5},    // results 1..255 pass through
        {probe_command('E', 255), 255},
        {probe_command('U'), 0},       // 900 KiB of stack
    };
    for (const Case& k : cases) {
        const ProcessResult r = run_process(PROBE, k.input);
        EXPECT_EQ(r.status, k.status) << k.input[0];
        EXPECT_TRUE(r.out.empty()) << "no output on status " << k.status << ", none written on 0";
        EXPECT_TRUE(r.err.empty());
        EXPECT_EQ(r.signal, 0);
    }
}

// A module bug that overwrote the runner slots cannot redirect the runner: the landing resumes
// from its own record of the stack and of where to continue.
TEST(RunnerE2E, TrapLandingIgnoresOverwrittenSlots) {
    const ProcessResult r = run_process(PROBE, probe_command('L'));
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_TRUE(r.err.empty());
}

// The module runs on its own 1 MiB stack: a thread stack limit far below what the module uses
// changes nothing, for the probe's 900 KiB of nested frames and for a whole request.
TEST(RunnerE2E, ModuleStackIsIndependentOfTheStackLimit) {
    const auto small_stack = [] { limit_resource(RLIMIT_STACK, 128 * 1024); };
    const ProcessResult deep = run_process_with(PROBE, probe_command('U'), small_stack);
    EXPECT_EQ(deep.signal, 0);
    EXPECT_EQ(deep.status, 0);
    EXPECT_TRUE(deep.err.empty());
    Bytes rgba(64 * 64 * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 7);
    const ProcessResult whole = run_process_with(SAMPLER, request(simple_apng(64, 64, rgba), 0.0), small_stack);
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(whole.out.size(), 32 + rgba.size());
}

TEST(RunnerE2E, OutputIsCopiedWholeThroughPartialWrites) {
    Bytes payload = {'W'};
    for (int i = 0; i < 3000000; ++i) payload.push_back(static_cast<uint8_t>(i * 31 + 7));
    // A pipe takes at most its capacity per write, so the copy needs many calls.
    const ProcessResult r = run_process_piecewise(PROBE, payload, 4093);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty());
    ASSERT_EQ(r.out.size(), payload.size() - 1);
    EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), payload.begin() + 1));
}

TEST(RunnerE2E, PiecewiseInputIsGathered) {
    Bytes payload = {'W'};
    for (int i = 0; i < 100000; ++i) payload.push_back(static_cast<uint8_t>(i));
    const ProcessResult r = run_process_piecewise(PROBE, payload, 777);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty());
    EXPECT_EQ(r.out.size(), payload.size() - 1);
}

TEST(RunnerE2E, ClosedStandardOutputEndsWithTwo) {
    Bytes payload = {'W'};
    payload.resize(100000, 1);
    const ProcessResult r = run_process(PROBE, payload, OutputMode::ClosedPipe);
    EXPECT_EQ(r.signal, 0) << "killed by a signal";
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.empty());
}

// Finds the embedded image in an executable by its magic and header values.
size_t find_image(const Bytes& exe) {
    for (size_t i = 0; i + 32 <= exe.size(); ++i) {
        if (std::memcmp(&exe[i], IMAGE_MAGIC, 4) != 0) continue;
        ModuleImageHeader h;
        std::memcpy(&h, &exe[i], sizeof h);
        if (h.format_revision == IMAGE_FORMAT_REVISION && h.context_size == IMAGE_CONTEXT_SIZE) return i;
    }
    return std::string::npos;
}

std::string damaged_copy(const std::string& exe, size_t flip_at_image_offset) {
    Bytes bytes = process_detail::read_file(target_file(exe));
    const size_t image = find_image(bytes);
    if (image == std::string::npos) return "";
    bytes[image + flip_at_image_offset] ^= 0x01;
    const std::string path = process_detail::temp_path(".exe");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    chmod(path.c_str(), 0700);
    return path;
}

TEST(RunnerE2E, DamagedImageIsRefused) {
    // A valid request, as far as the runner is concerned: any input the module would get.
    const Bytes valid_request = request(Bytes(40, 0), 0.0);
    for (size_t offset : {size_t{0}, size_t{12}, size_t{40}, size_t{300}}) {
        const std::string copy = damaged_copy(SAMPLER, offset);
        ASSERT_FALSE(copy.empty()) << "image not found in the executable";
        const ProcessResult r = run_process(copy, valid_request);
        EXPECT_EQ(r.status, 65) << "flipped image byte " << offset;
        EXPECT_TRUE(r.out.empty());
        // Input problems are found first: an over-long request still gives 2.
        EXPECT_EQ(run_process(copy, Bytes(INPUT_READ_WINDOW, 0)).status, 2);
        unlink(copy.c_str());
    }
    // The undamaged executable runs the module.
    EXPECT_EQ(run_process(SAMPLER, valid_request).status, 64);
}

// The image file and the image as the executable carries it: header values, trailer and an
// independently computed CRC-32C.
TEST(RunnerE2E, ImageFormatInTheExecutable) {
    const Bytes exe = process_detail::read_file(target_file(SAMPLER));
    const size_t at = find_image(exe);
    ASSERT_NE(at, std::string::npos);
    ModuleImageHeader h;
    std::memcpy(&h, &exe[at], sizeof h);
    EXPECT_EQ(h.format_revision, 183u);
    EXPECT_EQ(h.context_size, static_cast<uint32_t>(CONTEXT_BLOCK_SIZE));
    EXPECT_EQ(h.reserved_20, 0u);
    EXPECT_EQ(h.contract_revision, 16504u);
    EXPECT_EQ(h.reserved_28, 0u);
    const uint32_t size = h.image_size, entry = h.entry_offset;
    ASSERT_LT(at + size, exe.size());
    EXPECT_GE(entry, IMAGE_HEADER_SIZE);
    EXPECT_LT(entry, size - IMAGE_TRAILER_SIZE);
    EXPECT_EQ(0, std::memcmp(&exe[at + size - IMAGE_TRAILER_SIZE], IMAGE_TRAILER_MAGIC, 4));
    uint32_t crc = 0xFFFFFFFFu;  // bitwise CRC-32C, independent of the runner's table
    for (size_t i = 0; i < size - 4; ++i) {
        crc ^= exe[at + i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1)));
    }
    uint32_t stored;
    std::memcpy(&stored, &exe[at + size - 4], 4);
    EXPECT_EQ(crc ^ 0xFFFFFFFFu, stored);
    // The builder's image file is byte for byte what the executable carries.
    const Bytes file = process_detail::read_file(target_file(MODULE_IMAGE_PATH));
    ASSERT_EQ(file.size(), size);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), exe.begin() + static_cast<std::ptrdiff_t>(at)));
    // One x86-64 image serves Linux and Windows: the Windows executable carries the very bytes
    // of the Linux one.
    if (test_platform() == "windows-x86_64") {
        const Bytes linux_exe = process_detail::read_file(SAMPLER);
        const size_t linux_at = find_image(linux_exe);
        ASSERT_NE(linux_at, std::string::npos);
        ASSERT_LE(linux_at + size, linux_exe.size());
        EXPECT_TRUE(std::equal(linux_exe.begin() + static_cast<std::ptrdiff_t>(linux_at),
                               linux_exe.begin() + static_cast<std::ptrdiff_t>(linux_at + size),
                               exe.begin() + static_cast<std::ptrdiff_t>(at)))
            << "the Windows executable's module image differs from the Linux executable's";
    }
    // The trap stub is the first code: it jumps through the trap_landing slot.
    const Bytes stub(exe.begin() + static_cast<std::ptrdiff_t>(at + IMAGE_HEADER_SIZE),
                     exe.begin() + static_cast<std::ptrdiff_t>(at + IMAGE_HEADER_SIZE + 8));
    if (test_platform() == "linux-aarch64") {
        // ldr x16, [x0, #8]; br x16
        EXPECT_EQ(stub, (Bytes{0x10, 0x04, 0x40, 0xF9, 0x00, 0x02, 0x1F, 0xD6}));
    } else {
        // jmp *8(%rdi)
        EXPECT_EQ(Bytes(stub.begin(), stub.begin() + 3), (Bytes{0xFF, 0x67, 0x08}));
    }
}

}  // namespace
