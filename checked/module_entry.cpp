// The image's entry: fixes the floating-point control state for the whole run and calls the
// main flow. On a trap the restore below is skipped; the runner restores its own environment.
#include "checked/checked.h"
#include "pipeline/main_flow.h"

namespace {

#if defined(__x86_64__)
// MXCSR: round to nearest even, every exception masked, no flush-to-zero, no
// denormals-are-zero, sticky flags clear.
using FpControl = uint32_t;
constexpr FpControl MODULE_FP_CONTROL = 0x1F80;

FpControl read_fp_control() {
    uint32_t v;
    asm volatile("stmxcsr %0" : "=m"(v));
    return v;
}
void write_fp_control(FpControl v) { asm volatile("ldmxcsr %0" : : "m"(v)); }
#elif defined(__aarch64__)
// FPCR 0: round to nearest even, every exception trap disabled, no flush-to-zero, the
// default-NaN mode off (the module canonicalises NaNs itself).
using FpControl = uint64_t;
constexpr FpControl MODULE_FP_CONTROL = 0;

FpControl read_fp_control() {
    uint64_t v;
    asm volatile("mrs %0, fpcr" : "=r"(v));
    return v;
}
void write_fp_control(FpControl v) { asm volatile("msr fpcr, %0" : : "r"(v)); }
#else
#error "the module is built for x86-64 and AArch64 only"
#endif

}  // namespace

extern "C" MODULE_ABI int64_t module_entry(ContextBlock* block) {
    const FpControl saved = read_fp_control();
    write_fp_control(MODULE_FP_CONTROL);
    Ctx c{*block};
    const int64_t status = module_main(c);
    write_fp_control(saved);
    return status;
}
