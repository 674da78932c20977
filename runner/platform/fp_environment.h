// The processor's whole floating-point environment, control state and sticky status flags,
// saved before the module's launch and restored after it on every path. Each processor's own
// instructions, so no C library is needed.
#pragma once

#include <stdint.h>

struct FpEnvironment {
#if defined(__x86_64__)
    uint8_t x87[28];  // fnstenv layout
    uint32_t mxcsr;
#elif defined(__aarch64__)
    uint64_t fpcr;
    uint64_t fpsr;
#else
#error "fp_environment: unknown architecture"
#endif
};

inline void save_fp_environment(FpEnvironment& env) {
#if defined(__x86_64__)
    // fnstenv masks every x87 exception as a side effect; fldenv puts the masks back.
    asm volatile("fnstenv %0\n\tfldenv %0\n\tstmxcsr %1" : "=m"(env.x87), "=m"(env.mxcsr));
#elif defined(__aarch64__)
    asm volatile("mrs %0, fpcr\n\tmrs %1, fpsr" : "=r"(env.fpcr), "=r"(env.fpsr));
#endif
}

inline void restore_fp_environment(const FpEnvironment& env) {
#if defined(__x86_64__)
    asm volatile("fldenv %0\n\tldmxcsr %1" : : "m"(env.x87), "m"(env.mxcsr));
#elif defined(__aarch64__)
    asm volatile("msr fpcr, %0\n\tmsr fpsr, %1" : : "r"(env.fpcr), "r"(env.fpsr));
#endif
}
