// The instruction-set choices (Ctx::cpu_features values) that this processor can run, from
// the portable forms up to everything detect_cpu_features finds, for tests that hold every
// path against the others on the same inputs.
#pragma once

#include <string>
#include <vector>

#include "checked/cpu_features.h"

struct CpuPath {
    int64_t features;
    std::string name;
};

inline std::vector<CpuPath> cpu_paths() {
    const int64_t found = detect_cpu_features();
    std::vector<CpuPath> all = {{CPU_PORTABLE, "portable"}};
    const CpuPath candidates[] = {
        {CPU_SSE2, "sse2"},
        {CPU_SSE2 | CPU_SSSE3 | CPU_SSE41, "sse4.1"},
        {CPU_SSE2 | CPU_SSSE3 | CPU_SSE41 | CPU_AVX2, "avx2"},
        {CPU_SSE2 | CPU_SSSE3 | CPU_SSE41 | CPU_AVX2 | CPU_AVX512_VNNI, "avx512 vnni"},
        {CPU_SSE2 | CPU_PCLMUL, "pclmul"},
        {found, "everything found"},
    };
    for (const CpuPath& p : candidates)
        if ((found & p.features) == p.features) all.push_back(p);
    return all;
}
