// The Linux kernel's interface on each processor: raw system calls, and the architecture
// number the seccomp filter accepts. The released sampler carries no C library (see
// start_linux_*.S), so the Linux runner reaches the kernel directly; the same code also works
// inside an ordinary program (the tests link run_host into one). A call returns the kernel's
// result: a count or zero, or a negated error number.
#pragma once

#include <asm/unistd.h>
#include <linux/audit.h>
#include <stdint.h>

// The architecture the kernel reports to a seccomp filter for a call through the native ABI.
#if defined(__x86_64__)
constexpr uint32_t LINUX_AUDIT_ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t LINUX_AUDIT_ARCH = AUDIT_ARCH_AARCH64;
#else
#error "linux_syscall: unknown architecture"
#endif

inline int64_t linux_syscall(int64_t nr, int64_t a0 = 0, int64_t a1 = 0, int64_t a2 = 0,
                             int64_t a3 = 0, int64_t a4 = 0) {
#if defined(__x86_64__)
    register int64_t r10 asm("r10") = a3;
    register int64_t r8 asm("r8") = a4;
    int64_t ret;
    asm volatile("syscall"
                 : "=a"(ret)
                 : "a"(nr), "D"(a0), "S"(a1), "d"(a2), "r"(r10), "r"(r8)
                 : "rcx", "r11", "memory");
    return ret;
#elif defined(__aarch64__)
    register int64_t x8 asm("x8") = nr;
    register int64_t x0 asm("x0") = a0;
    register int64_t x1 asm("x1") = a1;
    register int64_t x2 asm("x2") = a2;
    register int64_t x3 asm("x3") = a3;
    register int64_t x4 asm("x4") = a4;
    asm volatile("svc #0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4) : "memory");
    return x0;
#else
#error "linux_syscall: unknown architecture"
#endif
}

template <typename T>
inline int64_t syscall_arg(T* pointer) {
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(pointer));
}
