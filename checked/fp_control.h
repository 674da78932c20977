// The floating-point control state every module entry sets for its run: round to nearest
// even, every exception masked or disabled, no flush-to-zero.
#pragma once

#include <stdint.h>

namespace module_fp {

#if defined(__x86_64__)
// MXCSR: round to nearest even, every exception masked, no flush-to-zero, no
// denormals-are-zero, sticky flags clear.
using FpControl = uint32_t;
constexpr FpControl MODULE_FP_CONTROL = 0x1F80;

inline FpControl read_fp_control() {
    uint32_t v;
    asm volatile("stmxcsr %0" : "=m"(v));
    return v;
}
inline void write_fp_control(FpControl v) { asm volatile("ldmxcsr %0" : : "m"(v)); }
#elif defined(__aarch64__)
// FPCR 0: round to nearest even, every exception trap disabled, no flush-to-zero, the
// default-NaN mode off (the module canonicalises NaNs itself).
using FpControl = uint64_t;
constexpr FpControl MODULE_FP_CONTROL = 0;

inline FpControl read_fp_control() {
    uint64_t v;
    asm volatile("mrs %0, fpcr" : "=r"(v));
    return v;
}
inline void write_fp_control(FpControl v) { asm volatile("msr fpcr, %0" : : "r"(v)); }
#else
#error "the module is built for x86-64 and AArch64 only"
#endif

}  // namespace module_fp
