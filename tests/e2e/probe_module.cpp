// A test-only module image. The first input byte chooses what it does, so that the runner's
// paths can be driven end to end:
//   'T'  write 16 bytes of output, then trap          -> exit 2, no output
//   'H'  write output, then return 300                -> exit 2, no output
//   'N'  return -1                                    -> exit 2
//   'R'  write output, then return 64                 -> exit 64, no output
//   'E'  return the second input byte                 -> that exit status
//   'W'  echo the rest of the input, then return 0    -> exit 0, the echoed bytes
//   'M'  change the floating-point control and flags, then trap
//   'm'  the same, then return 64 without restoring them
#include "checked/checked.h"

namespace {
int64_t write_some(Ctx& c) {
    for (int64_t i = 0; i < 16; ++i) c.put8(c.cb.header_buf, i, 0x41 + i);
    return c.host_write(c.cb.header_buf, 0, 16);
}
}  // namespace

extern "C" MODULE_ABI int64_t module_entry(ContextBlock* block) {
    Ctx c{*block};
    ContextBlock& cb = *block;
    if (c.host_read(cb.header_buf, 0, 2) < 1) return 64;
    const int64_t command = c.get8(cb.header_buf, 0);
    if (command == 'T') {
        write_some(c);
        c.trap();
    }
    if (command == 'H') {
        write_some(c);
        return 300;
    }
    if (command == 'N') return -1;
    if (command == 'R') {
        write_some(c);
        return 64;
    }
    if (command == 'E') return c.get8(cb.header_buf, 1);
    if (command == 'M' || command == 'm') {
        // Round toward zero, flush to zero, every sticky flag set: nothing the runner had.
        uint32_t changed = 0x1F80 | 0x6000 | 0x8000 | 0x3F;
        asm volatile("ldmxcsr %0" : : "m"(changed));
        if (command == 'M') c.trap();
        return 64;
    }
    if (command == 'W') {
        // The second byte read with the command belongs to the echo.
        c.put8(cb.image_bytes, 0, c.get8(cb.header_buf, 1));
        int64_t got = 1;
        for (;;) {
            const int64_t n = c.host_read(cb.image_bytes, got, c.sub(IMAGE_AREA_SIZE, got));
            if (n == 0) break;
            got = c.add(got, n);
        }
        c.host_write(cb.image_bytes, 0, got);
        return 0;
    }
    return 64;
}
