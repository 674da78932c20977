// The engine image's entry: the floating-point control state for the whole run, then the
// engine's flow on the engine's block. On a trap the restore is skipped; the runner restores
// its own environment.
#include "checked/checked.h"
#include "checked/fp_control.h"
#include "engine/engine_flow.h"

extern "C" MODULE_ABI int64_t module_entry(ContextBlock* block) {
    const module_fp::FpControl saved = module_fp::read_fp_control();
    module_fp::write_fp_control(module_fp::MODULE_FP_CONTROL);
    // The runner passes the start of the engine's block, whose first member is this block.
    EngineBlock& eb = *reinterpret_cast<EngineBlock*>(block);
    Ctx c{eb.base};
    const int64_t status = engine_main(c, eb);
    module_fp::write_fp_control(saved);
    return status;
}
