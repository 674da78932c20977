// Trap stub of the host library: the landing is a function that tests, fuzz targets and
// benchmarks install in the trap_landing slot (it throws or jumps away). Without one, a trap
// ends the process.
#include "checked/checked.h"

extern "C" MODULE_ABI void module_trap_stub(ContextBlock* block) {
    // The runner slots open the block (runner/module_abi.h), as the image's stub reads them.
    const RunnerSlots& slots = *reinterpret_cast<const RunnerSlots*>(block);
    auto landing = reinterpret_cast<void (*)(ContextBlock*)>(slots.trap_landing);
    if (landing != nullptr) landing(block);
    __builtin_trap();
}
