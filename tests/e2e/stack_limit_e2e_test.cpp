// The sampler under a small stack limit (RLIMIT_STACK). Its first instruction moves to a
// static stack of its own, so it needs no byte of the kernel's stack beyond what exec itself
// writes there: a limit that lets the kernel start a program lets the sampler finish.
#include <gtest/gtest.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "tests/support/apng_writer.h"
#include "tests/support/process.h"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

#if SAMPLER_STATIC && defined(EMPTY_PROGRAM_PATH)
namespace {

// The stack limit the README states: exec's own needs (up to 8 KiB of random offset below the
// arguments and environment, and the tables that point at them) with room to spare.
constexpr rlim_t STATED_STACK_LIMIT = 16 << 10;

struct StackRun {
    int status = -1;
    int signal = 0;
    Bytes out;
};

// Runs `exe` with `input` on standard input, `env` as its whole environment and the given stack
// limit; without address-space randomisation when `fixed_layout`, so that where the kernel
// leaves the first stack pointer depends on the environment alone.
StackRun run_with_stack(const std::string& exe, const Bytes& input, const std::string& env, rlim_t limit,
                   bool fixed_layout) {
    using namespace process_detail;
    const std::string in_path = temp_path(), out_path = temp_path();
    {
        const int fd = open(in_path.c_str(), O_WRONLY | O_TRUNC);
        write_all(fd, input.data(), input.size());
        close(fd);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(open(in_path.c_str(), O_RDONLY), 0);
        dup2(open(out_path.c_str(), O_WRONLY | O_TRUNC), 1);
        dup2(open("/dev/null", O_WRONLY), 2);
        if (fixed_layout) personality(ADDR_NO_RANDOMIZE);
        const rlimit l = {limit, limit};
        setrlimit(RLIMIT_STACK, &l);
        char* const argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        char* const envp[] = {const_cast<char*>(env.c_str()), nullptr};
        execve(exe.c_str(), argv, envp);
        _exit(127);
    }
    ProcessResult r;
    collect(pid, r);
    StackRun run{r.status, r.signal, read_file(out_path)};
    unlink(in_path.c_str());
    unlink(out_path.c_str());
    return run;
}

// Copies an executable to `path`: the sampler and the empty program run from names of the same
// length, so that exec writes the same bytes onto both stacks.
void copy_executable(const std::string& from, const std::string& path) {
    const Bytes bytes = process_detail::read_file(from);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0700);
    process_detail::write_all(fd, bytes.data(), bytes.size());
    close(fd);
}

class StackLimit : public ::testing::Test {
protected:
    void SetUp() override {
        if (!platform_is_native()) GTEST_SKIP() << "the stack an emulator uses is its own";
        if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "valgrind starts its children on its own stack";
        char dir_template[] = "/tmp/apng-stack-XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir = dir_template;
        sampler = dir + "/s";
        empty = dir + "/e";
        copy_executable(SAMPLER_PATH, sampler);
        copy_executable(EMPTY_PROGRAM_PATH, empty);
        Bytes rgba(8 * 8 * 4);
        for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 13);
        req = request(simple_apng(8, 8, rgba), 0.0);
        const StackRun plain = run_with_stack(sampler, req, "A=1", RLIM_INFINITY, false);
        ASSERT_EQ(plain.status, 0);
        expected = plain.out;
    }
    void TearDown() override {
        if (dir.empty()) return;
        unlink(sampler.c_str());
        unlink(empty.c_str());
        rmdir(dir.c_str());
    }
    std::string dir, sampler, empty;
    Bytes req, expected;
};

TEST_F(StackLimit, NeedsNoStackBeyondWhatExecWrites) {
    NativeOnlyRuns native_only;
    // One page of stack and a fixed layout: as the environment grows by 16 bytes at a time, the
    // first stack pointer walks down through the page, and past its end exec itself fails. At
    // every step where the kernel could start the empty program, the sampler must answer in
    // full; a sampler that pushed anything on the kernel's stack would fail at the steps that
    // leave the stack pointer near the bottom of the page.
    int started = 0, refused = 0;
    for (size_t pad = 0; pad < 4096; pad += 16) {
        const std::string env = "P=" + std::string(pad, 'x');
        const StackRun e = run_with_stack(empty, {}, env, 4096, true);
        if (e.status != 0) {
            ++refused;
            continue;
        }
        ++started;
        const StackRun s = run_with_stack(sampler, req, env, 4096, true);
        ASSERT_EQ(s.signal, 0) << "environment of " << env.size() << " bytes: the empty program "
                               << "started, the sampler was killed by signal " << s.signal;
        ASSERT_EQ(s.status, 0) << "environment of " << env.size() << " bytes";
        ASSERT_EQ(s.out, expected) << "environment of " << env.size() << " bytes";
    }
    // Both sides of the end of the page were reached, or the sweep tests nothing.
    EXPECT_GT(started, 0);
    EXPECT_GT(refused, 0);
}

TEST_F(StackLimit, StatedLimitIsEnoughWithRandomLayout) {
    NativeOnlyRuns native_only;
    for (int i = 0; i < 200; ++i) {
        const StackRun s = run_with_stack(sampler, req, "A=1", STATED_STACK_LIMIT, false);
        ASSERT_EQ(s.signal, 0) << "run " << i;
        ASSERT_EQ(s.status, 0) << "run " << i;
        ASSERT_EQ(s.out, expected) << "run " << i;
    }
}

}  // namespace
#endif
