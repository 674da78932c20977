// The one place where a request's kernels are chosen (the table itself: checked/kernel_table.h).
#pragma once

#include "checked/checked.h"

// Fills c.kernels with the sets `sets` (CPU_* bits, as detect_cpu_features reports them, or
// fewer) and with the form of every operation that those sets allow: the widest the
// processor runs, where a wider form pays. module_main and engine_main call it once a request
// with the processor's sets; tests call it with fewer, to run each path. Off x86-64 every entry
// is the portable form.
void choose_kernels(Ctx& c, int64_t sets);
