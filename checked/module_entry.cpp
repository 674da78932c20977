// The image's entry: fixes the floating-point control state for the whole run and calls the
// main flow. On a trap the restore below is skipped; the runner restores its own environment.
#include "checked/checked.h"
#include "pipeline/main_flow.h"

namespace {
// Round to nearest even, every exception masked, no flush-to-zero, no denormals-are-zero,
// sticky flags clear.
constexpr uint32_t MODULE_MXCSR = 0x1F80;

uint32_t read_mxcsr() {
    uint32_t v;
    asm volatile("stmxcsr %0" : "=m"(v));
    return v;
}
void write_mxcsr(uint32_t v) { asm volatile("ldmxcsr %0" : : "m"(v)); }
}  // namespace

extern "C" MODULE_ABI int64_t module_entry(ContextBlock* block) {
    const uint32_t saved = read_mxcsr();
    write_mxcsr(MODULE_MXCSR);
    Ctx c{*block};
    const int64_t status = module_main(c);
    write_mxcsr(saved);
    return status;
}
