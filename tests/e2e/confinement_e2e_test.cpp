// Confinement: once the input is read, the runner can only read descriptor 0, write
// descriptor 1, wait on them and exit. A probe image makes forbidden system calls: under the
// confined runner the kernel kills the process at the call and nothing reaches standard
// output; the same probe in a runner without confinement makes each call and reports its
// result, which shows that the test can fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "tests/support/process.h"

namespace {

const std::string CONFINED_PROBE = PROBE_PATH;
const std::string UNCONFINED_PROBE = UNCONFINED_PROBE_PATH;
// The companion's engine's process installs the same filter after its own input is read.
const std::string CONFINED_ENGINE_PROBE = ENGINE_PROBE_PATH;

struct ForbiddenCall {
    char code;  // the probe's selector, see probe_module.cpp
    const char* what;
};
const ForbiddenCall FORBIDDEN[] = {
    {'p', "getpid"},
    {'o', "openat /dev/null"},
    {'e', "write on standard error"},
    {'r', "read on descriptor 100"},
    {'w', "write on descriptor 1 with the upper half set"},
    {'x', "getpid through the x32 call numbers"},
};

int64_t result_of(const ProcessResult& r, size_t at) {
    int64_t v = 0;
    if (r.out.size() >= at + 8) std::memcpy(&v, &r.out[at], 8);
    return v;
}

// The cross-platform runs have no confinement: Windows has no seccomp, and the AArch64 build
// runs under an emulator, which cannot run under the filter (built with APNG_CONFINE=OFF).
#define SKIP_OFF_THE_NATIVE_PLATFORM()                                                   \
    if (!platform_is_native())                                                           \
    GTEST_SKIP() << test_platform() << " runs without confinement (no seccomp under Wine; " \
                 << "qemu-user cannot run under the filter)"

TEST(Confinement, ForbiddenCallsKillTheProcess) {
    if (!SAMPLER_CONFINED) GTEST_SKIP() << "this build runs without confinement (APNG_CONFINE=OFF)";
    SKIP_OFF_THE_NATIVE_PLATFORM();
    const NativeOnlyRuns native_only;
    for (const std::string& probe : {CONFINED_PROBE, CONFINED_ENGINE_PROBE}) {
        for (const ForbiddenCall& call : FORBIDDEN) {
            const ProcessResult r = run_process(probe, {'S', static_cast<uint8_t>(call.code)});
            EXPECT_EQ(r.signal, SIGSYS) << probe << ": " << call.what;
            EXPECT_TRUE(r.out.empty()) << probe << ": " << call.what;
            EXPECT_TRUE(r.err.empty()) << probe << ": " << call.what;
        }
    }
}

TEST(Confinement, WithoutItTheSameCallsRun) {
    SKIP_OFF_THE_NATIVE_PLATFORM();
    const NativeOnlyRuns native_only;
    for (const ForbiddenCall& call : FORBIDDEN) {
        const ProcessResult r = run_process(UNCONFINED_PROBE, {'S', static_cast<uint8_t>(call.code)});
        ASSERT_EQ(r.status, 0) << call.what;
        EXPECT_EQ(r.signal, 0) << call.what;
        const size_t raw = call.code == 'w' ? 2 : 0;  // the probe's own 2 bytes come first
        ASSERT_EQ(r.out.size(), raw + 8) << call.what;
        const int64_t result = result_of(r, raw);
        switch (call.code) {
            case 'p': EXPECT_GT(result, 1); break;                 // a process id
            case 'o': EXPECT_GE(result, 3); break;                 // a new descriptor
            case 'e': EXPECT_EQ(result, 2);                        // two bytes on standard error
                      EXPECT_EQ(std::string(r.err.begin(), r.err.end()), "Se"); break;
            case 'r': EXPECT_EQ(result, -EBADF); break;            // the kernel looked at it
            case 'w': EXPECT_EQ(result, 2);
                      EXPECT_EQ(r.out[0], 'S'); break;
            case 'x': EXPECT_NE(result, 0); break;                 // a pid, or -ENOSYS without x32
        }
    }
}

TEST(Confinement, OrdinaryRunsAreUnaffected) {
    // Read, echo, exit through the confined runner; statuses pass through.
    std::vector<uint8_t> echo = {'W'};
    for (int i = 0; i < 200000; ++i) echo.push_back(static_cast<uint8_t>(i));
    const ProcessResult r = run_process(CONFINED_PROBE, echo);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), echo.begin() + 1));
    EXPECT_EQ(r.out.size(), echo.size() - 1);
    EXPECT_EQ(run_process(CONFINED_PROBE, {'E', 9}).status, 9);
    EXPECT_EQ(run_process(CONFINED_PROBE, {'T', 0}).status, 2);
}

TEST(Confinement, TheEnginesStreamedOutputPassesTheFilter) {
    SKIP_OFF_THE_NATIVE_PLATFORM();
    const NativeOnlyRuns native_only;
    // Three writes of 16 MiB: the output area is sent twice while the module runs.
    const ProcessResult r = run_process(CONFINED_ENGINE_PROBE, {'F', 3});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.out.size(), size_t{3} * 16777216);
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(r.out[k * 16777216], k);
}

}  // namespace
