// The sampler under what a parent process may impose: a file-size limit on a regular-file
// standard output, non-blocking pipes with slow peers, and an address-space limit. Each must
// end in an exit status, never in death by a signal the sampler could have avoided, and never
// with a byte on standard error.
#include <gtest/gtest.h>

#include "runner/module_abi.h"
#include "tests/support/apng_writer.h"
#include "tests/support/process_conditions.h"

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

namespace {

const std::string SAMPLER = SAMPLER_PATH;
const std::string PROBE = PROBE_PATH;

// The probe echoes everything after its command byte.
Bytes echo_request(size_t bytes) {
    Bytes b = {'W'};
    for (size_t i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(i * 7 + (i >> 11)));
    return b;
}
Bytes echoed(const Bytes& request) { return Bytes(request.begin() + 1, request.end()); }

// A real request with a response of 16 + 16 + 4 * 48 * 48 = 9,248 bytes.
Bytes sampler_request() {
    Bytes rgba(48 * 48 * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 29);
    return request(simple_apng(48, 48, rgba), 0.0);
}
constexpr size_t SAMPLER_RESPONSE = 9248;

TEST(ProcessConditions, FileSizeLimitEndsWithTwoNotASignal) {
    if (test_platform() == "windows-x86_64")
        GTEST_SKIP() << "a file-size limit is a Unix resource limit: Wine lets its signal end the "
                        "process, which a Windows program, with KERNEL32's five calls, cannot ignore";
    const Bytes sampled = run_process(SAMPLER, sampler_request()).out;
    ASSERT_EQ(sampled.size(), SAMPLER_RESPONSE);
    struct Case {
        const char* what;
        std::string exe;
        Bytes input;
        rlim_t limit;
        int status;
        Bytes expected;  // whole output on success
    } cases[] = {
        {"echo over the limit", PROBE, echo_request(100000), 4096, 2, {}},
        {"response over the limit", SAMPLER, sampler_request(), 4096, 2, {}},
        {"response one byte over", SAMPLER, sampler_request(), SAMPLER_RESPONSE - 1, 2, {}},
        {"response exactly at the limit", SAMPLER, sampler_request(), SAMPLER_RESPONSE, 0, sampled},
    };
    for (const Case& k : cases) {
        const ProcessResult r =
            run_process_with(k.exe, k.input, [&] { limit_resource(RLIMIT_FSIZE, k.limit); });
        EXPECT_EQ(r.signal, 0) << k.what << ": killed by a signal";
        EXPECT_EQ(r.status, k.status) << k.what;
        EXPECT_TRUE(r.err.empty()) << k.what;
        EXPECT_LE(r.out.size(), k.limit) << k.what;
        if (k.status == 0) {
            EXPECT_EQ(r.out, k.expected) << k.what;
        }
    }
}

TEST(ProcessConditions, NonBlockingPipesWithSlowPeersBehaveLikeBlockingOnes) {
    // Input and output both larger than a pipe holds, so both ends wait more than once.
    const Bytes echo = echo_request(1 << 20);
    const ProcessResult r = run_process_nonblocking(PROBE, echo, 16384, 300);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == echoed(echo)) << r.out.size() << " bytes echoed";

    const ProcessResult s = run_process_nonblocking(SAMPLER, sampler_request(), 512, 300);
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.out, run_process(SAMPLER, sampler_request()).out);
}

#if SAMPLER_STATIC
// The address space the README states the sampler needs, for an environment of up to 1 MiB.
constexpr rlim_t STATED_ADDRESS_SPACE = rlim_t{100} << 20;

TEST(ProcessConditions, AddressSpaceLimit) {
    if (!platform_is_native())
        GTEST_SKIP() << "the address space an emulator needs is its own, not the sampler's";
    // Under valgrind the child runs on valgrind's own memory between fork and exec, so a low
    // limit starves valgrind rather than the sampler.
    if (RUNNING_ON_VALGRIND) GTEST_SKIP() << "the limit would apply to valgrind, not the sampler";
    Bytes largest(REQUEST_IMAGE_MAX, 0);  // the largest input (rejected: not a PNG)
    const Bytes req = sampler_request();
    const Bytes expected = run_process(SAMPLER, req).out;
    ASSERT_EQ(expected.size(), SAMPLER_RESPONSE);

    // At the stated figure: the full response, and the largest input read and judged.
    const ProcessResult at = run_process_with(SAMPLER, req, [] { limit_resource(RLIMIT_AS, STATED_ADDRESS_SPACE); });
    EXPECT_EQ(at.status, 0);
    EXPECT_EQ(at.out, expected);
    const ProcessResult big = run_process_with(SAMPLER, request(largest, 0.0),
                                               [] { limit_resource(RLIMIT_AS, STATED_ADDRESS_SPACE); });
    EXPECT_EQ(big.status, 64);
    // The stated figure leaves room for 1 MiB of environment: eight strings of 128 KiB, less
    // a little for their names (one string, name included, may hold at most 128 KiB).
    const ProcessResult crowded = run_process_with(SAMPLER, req, [] {
        const std::string value(128 * 1024 - 64, 'x');
        for (int i = 0; i < 8; ++i) setenv(("APNG_TEST_FILL_" + std::to_string(i)).c_str(), value.c_str(), 1);
        limit_resource(RLIMIT_AS, STATED_ADDRESS_SPACE);
    });
    EXPECT_EQ(crowded.status, 0) << "signal " << crowded.signal;
    EXPECT_EQ(crowded.out, expected);

    // Below it, every other page through the 4 MiB under the stated figure: either the whole
    // response, or a failed exec or a killed process with nothing on either stream. Nothing
    // may print, however the start of the process fails.
    int failed = 0;
    for (rlim_t limit = STATED_ADDRESS_SPACE - (4 << 20); limit < STATED_ADDRESS_SPACE; limit += 8192) {
        const ProcessResult r = run_process_with(SAMPLER, req, [=] { limit_resource(RLIMIT_AS, limit); });
        if (r.status == 0) {
            ASSERT_EQ(r.out, expected) << "limit " << limit;
        } else {
            ++failed;
            ASSERT_TRUE(r.out.empty()) << "limit " << limit;
            ASSERT_TRUE(r.err.empty()) << "limit " << limit << ": "
                                       << std::string(r.err.begin(), r.err.end());
        }
        ASSERT_TRUE(r.err.empty()) << "limit " << limit;
    }
    EXPECT_GT(failed, 0) << "no limit in the range was too low: the sweep tests nothing";
    // Far too little: never a response.
    const ProcessResult low = run_process_with(SAMPLER, req, [] { limit_resource(RLIMIT_AS, 32 << 20); });
    EXPECT_NE(low.status, 0);
    EXPECT_TRUE(low.out.empty());
    EXPECT_TRUE(low.err.empty());
}
#endif

}  // namespace
