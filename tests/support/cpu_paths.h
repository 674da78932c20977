// The instruction-set choices (what choose_kernels takes), from the portable forms up to
// everything detect_cpu_features finds, for tests that hold every path against the others on
// the same inputs (tests/support/cpu_path_cases.h makes each one a case) and for benchmarks
// that time each path this processor runs.
#pragma once

#include <string>
#include <vector>

#include "checked/cpu_features.h"

struct CpuPath {
    int64_t features;
    std::string name;
    const char* missing;  // why a processor without these sets skips the path
};

inline std::vector<CpuPath> all_cpu_paths() {
    return {
        {CPU_PORTABLE, "portable", ""},
        {CPU_SSE2, "sse2", "the processor has no SSE2"},
        {CPU_SSE2 | CPU_SSSE3 | CPU_SSE41, "sse4.1", "the processor has no SSSE3 and SSE4.1"},
        {CPU_SSE2 | CPU_SSSE3 | CPU_SSE41 | CPU_AVX2, "avx2",
         "the processor has no AVX2 (or the system does not keep its 256-bit state)"},
        {CPU_SSE2 | CPU_SSSE3 | CPU_SSE41 | CPU_AVX2 | CPU_AVX512F | CPU_AVX512BW | CPU_AVX512VNNI | CPU_512_PAYS,
         "avx512",
         "the processor has no AVX-512 F, BW and VNNI with the system keeping the 512-bit state, or its 512-bit "
         "forms do not pay (no VBMI2)"},
        {CPU_SSE2 | CPU_PCLMUL, "pclmul", "the processor has no carry-less multiplication (PCLMULQDQ)"},
        {detect_cpu_features(), "everything found", ""},
    };
}

inline bool processor_runs(const CpuPath& p) { return (detect_cpu_features() & p.features) == p.features; }

// The choices this processor runs.
inline std::vector<CpuPath> cpu_paths() {
    std::vector<CpuPath> runnable;
    for (const CpuPath& p : all_cpu_paths())
        if (processor_runs(p)) runnable.push_back(p);
    return runnable;
}
