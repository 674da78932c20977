// The lowest floor of a one-request process: reads standard input to the end and exits 0, with
// no C library at all (its own entry point and raw system calls; x86-64 Linux). The sampler's
// runner is built the same way, so this is the cost of the process itself.
//
// Built a second time with READER_CONFINED as stdin_reader_confined: after its input it installs
// the sampler's own seccomp filter (confine_process), as every sampler run does, and exits 0.
// Set beside the bare reader it gives what the confinement alone adds to a one-request process,
// the floor under any confined run.
#ifdef READER_CONFINED
#include "runner/runner.h"
#endif

namespace {

char buffer[65536];

long system_call(long number, long a, long b, long c) {
    long result;
    asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
    return result;
}

}  // namespace

extern "C" [[noreturn]] void _start() {
    constexpr long READ = 0, EXIT_GROUP = 231;
    while (system_call(READ, 0, reinterpret_cast<long>(buffer), sizeof buffer) > 0) {
    }
#ifdef READER_CONFINED
    const long status = confine_process() ? 0 : 2;
#else
    const long status = 0;
#endif
    system_call(EXIT_GROUP, status, 0, 0);
    __builtin_unreachable();
}
