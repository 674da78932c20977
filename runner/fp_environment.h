// The processor's floating-point control and status state, saved before a launch and put back
// after it on every path (return, trap, damaged image). Written here rather than taken from
// the C library's fegetenv, so that the Windows runner, which has no C library, does exactly
// what the Linux runners do.
#pragma once

#include <stdint.h>

#if defined(__x86_64__)

// The x87 environment (control word, status word with its sticky flags, ...) and MXCSR,
// which is the SSE arithmetic's control and status register.
struct FpEnvironment {
    uint8_t x87[28];
    uint32_t mxcsr;
};

inline FpEnvironment fp_environment_save() {
    FpEnvironment e;
    // fnstenv masks the x87 exceptions as a side effect; fldenv puts the stored state back.
    asm volatile("fnstenv %0\n\tfldenv %0\n\tstmxcsr %1" : "=m"(e.x87), "=m"(e.mxcsr));
    return e;
}

inline void fp_environment_restore(const FpEnvironment& e) {
    asm volatile("fldenv %0\n\tldmxcsr %1" : : "m"(e.x87), "m"(e.mxcsr));
}

#elif defined(__aarch64__)

// FPCR (rounding, flush-to-zero, trap enables) and FPSR (the sticky exception flags).
struct FpEnvironment {
    uint64_t fpcr;
    uint64_t fpsr;
};

inline FpEnvironment fp_environment_save() {
    FpEnvironment e;
    asm volatile("mrs %0, fpcr\n\tmrs %1, fpsr" : "=r"(e.fpcr), "=r"(e.fpsr));
    return e;
}

inline void fp_environment_restore(const FpEnvironment& e) {
    asm volatile("msr fpcr, %0\n\tmsr fpsr, %1" : : "r"(e.fpcr), "r"(e.fpsr));
}

#else
#error "the runner is built for x86-64 and AArch64 only"
#endif
