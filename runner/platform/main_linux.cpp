// Process entry: one request in, at most one response out, the outcome in the exit status.
#include <asm/signal.h>

#include "runner/platform/linux_syscall.h"
#include "runner/runner.h"

namespace {

// The kernel's own sigaction record (rt_sigaction), the same on x86-64 and AArch64.
struct KernelSigaction {
    uint64_t handler;
    uint64_t flags;
    uint64_t restorer;
    uint64_t mask;
};

void ignore_signal(int signal_number) {
    const KernelSigaction ignore = {1 /* SIG_IGN */, 0, 0, 0};
    linux_syscall(__NR_rt_sigaction, signal_number, syscall_arg(&ignore), 0, sizeof ignore.mask);
}

}  // namespace

int main() {
    // A failed write must end with status 2, never with death by a signal: a closed standard
    // output (SIGPIPE) and a file-size limit on a regular file (SIGXFSZ) then make write fail
    // with EPIPE or EFBIG instead.
    ignore_signal(SIGPIPE);
    ignore_signal(SIGXFSZ);
    return run_host();
}
