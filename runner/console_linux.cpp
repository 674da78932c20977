// Linux layer of the console transfer: descriptor 0 in, descriptor 1 out, retried when a
// signal interrupts the call. A closed standard output makes write fail with EPIPE (SIGPIPE is
// ignored by the process entry), which the caller turns into exit status 2.
#include <errno.h>
#include <unistd.h>

#include "runner/runner.h"

int32_t console_transfer(int32_t fd, uint8_t* buffer, int32_t count) {
    for (;;) {
        const ssize_t n = fd == 0 ? read(0, buffer, static_cast<size_t>(count))
                                  : write(1, buffer, static_cast<size_t>(count));
        if (n >= 0) return static_cast<int32_t>(n);
        if (errno != EINTR) return -1;
    }
}
