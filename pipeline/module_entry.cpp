// The image's entry: fixes the floating-point control state for the whole run and calls the
// main flow. On a trap the restore below is skipped; the runner restores its own environment.
#include "checked/checked.h"
#include "checked/fp_control.h"
#include "pipeline/main_flow.h"

extern "C" MODULE_ABI int64_t module_entry(ContextBlock* block) {
    const module_fp::FpControl saved = module_fp::read_fp_control();
    module_fp::write_fp_control(module_fp::MODULE_FP_CONTROL);
    Ctx c{*block};
    const int64_t status = module_main(c);
    module_fp::write_fp_control(saved);
    return status;
}
