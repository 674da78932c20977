// The results of module operations: 0 when done, 64 for a rejected input. module_entry returns
// one of them, and the runner makes it the process's exit status.
#pragma once

#include <stdint.h>

constexpr int64_t STATUS_OK = 0;
constexpr int64_t STATUS_REJECT = 64;
