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

uint32_t read_mxcsr() {
    uint32_t v;
    asm volatile("stmxcsr %0" : "=m"(v));
    return v;
}
void write_mxcsr(uint32_t v) { asm volatile("ldmxcsr %0" : : "m"(v)); }

// In a child: stdin = command, a distinctive MXCSR, run_host; exits 0 when the status is the
// expected one and MXCSR came back unchanged.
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
        const uint32_t before = 0x1F80 | 0x2000 | 0x01;  // round down, invalid flag raised
        write_mxcsr(before);
        const int status = run_host();
        const uint32_t after = read_mxcsr();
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
