// The bare reader of stdin_reader_nolibc with the sampler's own confinement added: reads
// standard input to the end, installs the same seccomp filter the sampler installs once its
// input is read, and exits 0. Set beside the bare reader it gives what the confinement alone
// adds to a one-request process, the floor under any confined sampler run (x86-64 Linux).
#include "runner/runner.h"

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
    system_call(EXIT_GROUP, confine_process() ? 0 : 2, 0, 0);
    __builtin_unreachable();
}
