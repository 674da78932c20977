// The runner restores its floating-point environment after a launch, whatever the module did
// to it, on the trap path and on the return path. Runs run_host itself (linked with the probe
// image) in a child process whose standard input is the probe command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "runner/runner.h"

namespace {

// The control and status state of the arithmetic the module uses, as one number.
#if defined(__x86_64__)
uint64_t read_fp_state() {
    uint32_t v;
    asm volatile("stmxcsr %0" : "=m"(v));
    return v;
}
void write_fp_state(uint64_t v) {
    const uint32_t m = static_cast<uint32_t>(v);
    asm volatile("ldmxcsr %0" : : "m"(m));
}
// MXCSR: round down, the invalid flag raised.
constexpr uint64_t DISTINCTIVE_FP_STATE = 0x1F80 | 0x2000 | 0x01;
#elif defined(__aarch64__)
// FPCR in the high half, FPSR in the low half.
uint64_t read_fp_state() {
    uint64_t fpcr, fpsr;
    asm volatile("mrs %0, fpcr\n\tmrs %1, fpsr" : "=r"(fpcr), "=r"(fpsr));
    return fpcr << 32 | fpsr;
}
void write_fp_state(uint64_t v) {
    const uint64_t fpcr = v >> 32, fpsr = v & 0xFFFFFFFF;
    asm volatile("msr fpcr, %0\n\tmsr fpsr, %1" : : "r"(fpcr), "r"(fpsr));
}
// FPCR: round toward minus infinity; FPSR: the invalid-operation flag raised.
constexpr uint64_t DISTINCTIVE_FP_STATE = (uint64_t{2} << 22) << 32 | 0x01;
#endif

// In a child: stdin = command, a distinctive floating-point state, run_host; exits 0 when the
// status is the expected one and the state came back unchanged.
int run_child(const std::string& command, int expected_status) {
    char path[] = "/tmp/apng-fp-XXXXXX";
    const int fd = mkstemp(path);
    if (write(fd, command.data(), command.size()) != static_cast<ssize_t>(command.size())) return -1;
    close(fd);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(path, O_RDONLY);
        dup2(in, 0);
        const int out = open("/dev/null", O_WRONLY);
        dup2(out, 1);
        write_fp_state(DISTINCTIVE_FP_STATE);
        const uint64_t before = read_fp_state();
        const int status = run_host();
        const uint64_t after = read_fp_state();
        _exit(status == expected_status && after == before ? 0 : 1);
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    unlink(path);
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

TEST(FloatingPointEnvironment, RestoredAfterATrap) { EXPECT_EQ(run_child("M-", 2), 0); }

TEST(FloatingPointEnvironment, RestoredAfterAReturn) { EXPECT_EQ(run_child("m-", 64), 0); }

TEST(FloatingPointEnvironment, UntouchedByAnOrdinaryRun) { EXPECT_EQ(run_child("E\x07", 7), 0); }

}  // namespace
