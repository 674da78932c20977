// Linux layer of the console transfer: descriptor 0 in, descriptor 1 out.
// - A signal that interrupts the call (EINTR) is retried.
// - A descriptor inherited in non-blocking mode answers EAGAIN when the peer is slow; the call
//   then waits in poll() for the descriptor to become ready and is retried, so a non-blocking
//   pipe behaves like a blocking one. poll() is among the calls the confinement filter allows.
// - Any other failure is -1, which the caller turns into exit status 2: a closed standard
//   output (EPIPE; SIGPIPE is ignored by the process entry) and a file-size limit (EFBIG;
//   SIGXFSZ is ignored too) included.
#include <asm/errno.h>
#include <linux/poll.h>

#include "runner/platform/linux_syscall.h"
#include "runner/runner.h"

namespace {

// Waits until fd is ready for the transfer; false when poll itself fails. A hang-up or error
// condition also ends the wait: the retried transfer then reports it.
bool wait_ready(int fd, short events) {
    for (;;) {
        pollfd p = {fd, events, 0};
#ifdef __NR_poll
        const int64_t r = linux_syscall(__NR_poll, syscall_arg(&p), 1, -1);
#else
        const int64_t r = linux_syscall(__NR_ppoll, syscall_arg(&p), 1, 0, 0, 8);
#endif
        if (r > 0) return true;
        if (r < 0 && r != -EINTR) return false;
    }
}

}  // namespace

int32_t console_transfer(int32_t fd, uint8_t* buffer, int32_t count) {
    const bool reading = fd == 0;
    for (;;) {
        const int64_t n = linux_syscall(reading ? __NR_read : __NR_write, reading ? 0 : 1,
                                        syscall_arg(buffer), count);
        if (n >= 0) return static_cast<int32_t>(n);
        if (n == -EINTR) continue;
        if (n == -EAGAIN) {  // EWOULDBLOCK is the same number on Linux
            if (!wait_ready(reading ? 0 : 1, reading ? POLLIN : POLLOUT)) return -1;
            continue;
        }
        return -1;
    }
}
