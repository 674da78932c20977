// A test-only module image. The first input byte chooses what it does, so that the runner's
// paths can be driven end to end:
//   'T'  write 16 bytes of output, then trap          -> exit 2, no output
//   'H'  write output, then return 300                -> exit 2, no output
//   'N'  return -1                                    -> exit 2
//   'R'  write output, then return 64                 -> exit 64, no output
//   'E'  return the second input byte                 -> that exit status
//   'W'  echo the rest of the input, then return 0    -> exit 0, the echoed bytes
//   'F'  write the 16 MiB canvas as often as the second byte says, then return 0: more than
//        one write fills the output area, which the engine's process sends on and the
//        sampler's refuses (exit 2)
//   'M'  change the floating-point control and flags, then trap
//   'm'  the same, then return 64 without restoring them
//   'L'  write output, overwrite all four entry slots, then go to the trap landing
//                                                     -> exit 2, no output
//   'U'  use 900 KiB of stack in nested calls, then return 0 -> exit 0 whatever the thread's
//        stack limit, since the module runs on its own 1 MiB
//   'S'  make the system call the second byte names (see raw_syscall_probe), then write its
//        8-byte result as the output and return 0: a confined runner is killed by the kernel
//        at the call, an unconfined one reports what the call returned
//   'P'  wait 400 ms in poll (x86-64 only) and then 400 ms in ppoll, each on no descriptor,
//        then write the two results (8 bytes each) and return 0: the waits a stop or a tracer
//        interrupts, for the kernel to resume under the filter (poll through restart_syscall,
//        ppoll as itself)
#include "checked/checked.h"
#include "checked/context_block.h"

static_assert(REQUEST_IMAGE_MAX == IMAGE_AREA_SIZE, "the request bound and the image area agree");

namespace {
int64_t write_some(Ctx& c) {
    for (int64_t i = 0; i < 16; ++i) c.put8(c.cb.header_buf, i, 0x41 + i);
    return c.host_write(c.cb.header_buf, 0, 16);
}

// Round toward zero, flush to zero, every sticky flag set: nothing the runner had.
void change_fp_environment() {
#if defined(__x86_64__)
    uint32_t changed = 0x1F80 | 0x6000 | 0x8000 | 0x3F;
    asm volatile("ldmxcsr %0" : : "m"(changed));
#elif defined(__aarch64__)
    const uint64_t fpcr = (uint64_t{3} << 22) | (uint64_t{1} << 24);
    const uint64_t fpsr = 0x9F;
    asm volatile("msr fpcr, %0\n\tmsr fpsr, %1" : : "r"(fpcr), "r"(fpsr));
#endif
}

// One 4 KiB frame per level, touched at both ends, and work after the inner call so that
// the calls cannot become a loop.
constexpr int64_t STACK_FRAME_BYTES = 4096;
constexpr int64_t STACK_LEVELS = 225;  // about 900 KiB
__attribute__((noinline)) int64_t use_stack(int64_t level) {
    volatile uint8_t frame[STACK_FRAME_BYTES];
    frame[0] = static_cast<uint8_t>(level & 0xFF);
    frame[STACK_FRAME_BYTES - 1] = 1;
    const int64_t inner = level == 0 ? 0 : use_stack(level - 1);
    return inner + frame[0] + frame[STACK_FRAME_BYTES - 1];
}

// A system call made directly, bypassing the runner: nothing a module may do. x86-64 and
// AArch64 Linux conventions; the numbers are each architecture's own.
int64_t raw_syscall(int64_t nr, int64_t a0, int64_t a1, int64_t a2, int64_t a3) {
#if defined(__x86_64__)
    register int64_t r10 asm("r10") = a3;
    int64_t ret;
    asm volatile("syscall"
                 : "=a"(ret)
                 : "a"(nr), "D"(a0), "S"(a1), "d"(a2), "r"(r10)
                 : "rcx", "r11", "memory");
    return ret;
#elif defined(__aarch64__)
    register int64_t x8 asm("x8") = nr;
    register int64_t x0 asm("x0") = a0;
    register int64_t x1 asm("x1") = a1;
    register int64_t x2 asm("x2") = a2;
    register int64_t x3 asm("x3") = a3;
    asm volatile("svc #0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
    return x0;
#else
#error "raw_syscall: unknown architecture"
#endif
}

// The forbidden calls: ones the filter knows nothing of, and allowed calls on the wrong
// descriptor or with a descriptor whose upper bits are set.
int64_t raw_syscall_probe(Ctx& c, int64_t which) {
#if defined(__x86_64__)
    constexpr int64_t NR_READ = 0, NR_WRITE = 1, NR_GETPID = 39, NR_OPENAT = 257;
#else
    constexpr int64_t NR_READ = 63, NR_WRITE = 64, NR_GETPID = 172, NR_OPENAT = 56;
#endif
    constexpr int64_t AT_FDCWD_VALUE = -100;
    static const char path[] = "/dev/null";
    const int64_t text = static_cast<int64_t>(reinterpret_cast<uintptr_t>(c.cb.header_buf));
    switch (which) {
        case 'p': return raw_syscall(NR_GETPID, 0, 0, 0, 0);
        case 'o':
            return raw_syscall(NR_OPENAT, AT_FDCWD_VALUE,
                               static_cast<int64_t>(reinterpret_cast<uintptr_t>(path)), 0, 0);
        case 'e': return raw_syscall(NR_WRITE, 2, text, 2, 0);   // standard error
        case 'r': return raw_syscall(NR_READ, 100, text, 1, 0);  // a descriptor never given
        case 'w': return raw_syscall(NR_WRITE, 1 + (int64_t{1} << 32), text, 2, 0);
#if defined(__x86_64__)
        case 'x': return raw_syscall(0x40000000 + NR_GETPID, 0, 0, 0, 0);  // the x32 ABI
#endif
        default: return 0;
    }
}
// Timed waits on no descriptor through each waiting call the filter allows; their results in
// the header buffer.
int64_t timed_waits(Ctx& c) {
#if defined(__x86_64__)
    constexpr int64_t NR_POLL = 7, NR_PPOLL = 271;
    const int64_t polled = raw_syscall(NR_POLL, 0, 0, 400, 0);
#else
    constexpr int64_t NR_PPOLL = 73;
    const int64_t polled = 0;
#endif
    int64_t timeout[2] = {0, 400000000};  // struct timespec: 0 s, 400 ms
    const int64_t ppolled =
        raw_syscall(NR_PPOLL, 0, 0, static_cast<int64_t>(reinterpret_cast<uintptr_t>(timeout)), 0);
    c.put64(c.cb.header_buf, 0, polled);
    c.put64(c.cb.header_buf, 8, ppolled);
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
        change_fp_environment();
        if (command == 'M') c.trap();
        return 64;
    }
    if (command == 'L') {
        // What a stray store into the runner slots would leave: the landing must use none of
        // them. The landing is reached as the trap stub would reach it, through the address
        // the trap_landing slot held before it was overwritten.
        write_some(c);
        const uint64_t landing = cb.slots.trap_landing;
        cb.slots.runner_stack = 0x10;
        cb.slots.trap_landing = 0x10;
        cb.slots.host_read = nullptr;
        cb.slots.host_write = nullptr;
        reinterpret_cast<void(MODULE_ABI*)(ContextBlock*)>(landing)(block);
        c.trap();  // not reached
    }
    if (command == 'U') return use_stack(STACK_LEVELS) > 0 ? 0 : 64;
    if (command == 'P') return timed_waits(c) == 16 ? 0 : 64;
    if (command == 'S') {
        const int64_t result = raw_syscall_probe(c, c.get8(cb.header_buf, 1));
        c.put64(cb.header_buf, 0, result);
        c.host_write(cb.header_buf, 0, 8);
        return 0;
    }
    if (command == 'F') {
        // Second byte k: k writes of the whole 16 MiB canvas, the first byte of each its number.
        // More than the output area holds: only a runner that streams its output can send it.
        const int64_t copies = c.get8(cb.header_buf, 1);
        for (int64_t k = 0; k < copies; ++k) {
            c.put8(cb.canvas, 0, k);
            c.host_write(cb.canvas, 0, CANVAS_AREA_SIZE);
        }
        return 0;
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
