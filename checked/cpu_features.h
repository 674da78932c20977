// The instruction sets the module's kernels may use: the processor's sets, one bit each, and
// the policy bits, found by runner/cpu_detect.h (shared with the runner). The kernels of one
// request are chosen from them once (pipeline/kernels.cpp) into Ctx::kernels.
#pragma once

#include <stdint.h>

#include "runner/cpu_detect.h"

// No set at all: the portable forms, which every processor runs (tests select them on x86-64).
constexpr int64_t CPU_PORTABLE = 0;

// What every processor of the build's kind has: SSE2 on x86-64, nothing elsewhere.
#if defined(__x86_64__)
constexpr int64_t CPU_BASELINE = CPU_SSE2;
#else
constexpr int64_t CPU_BASELINE = CPU_PORTABLE;
#endif
