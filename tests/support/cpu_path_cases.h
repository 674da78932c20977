// A suite with one case per instruction-set choice: each runs where the processor has the
// choice's sets and is reported as skipped, with the reason, where it does not.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

#include "tests/support/cpu_paths.h"

// How GoogleTest prints a path: by its name. Without this it prints the object's bytes, the
// string's unused inline buffer among them, which memcheck reports as uninitialised reads.
inline void PrintTo(const CpuPath& path, std::ostream* os) { *os << path.name; }

// The fixture of such a suite: GetParam() is the path.
class EveryCpuPath : public ::testing::TestWithParam<CpuPath> {
protected:
    void SetUp() override {
        if (!processor_runs(GetParam())) GTEST_SKIP() << GetParam().missing;
    }
};

// The case's name: the path's, with underscores for what a test name cannot hold ("sse4_1").
inline std::string cpu_path_name(const ::testing::TestParamInfo<CpuPath>& path) {
    std::string name = path.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

#define INSTANTIATE_EVERY_CPU_PATH(suite) \
    INSTANTIATE_TEST_SUITE_P(CpuPaths, suite, ::testing::ValuesIn(all_cpu_paths()), cpu_path_name)
