// The AVX2 and AVX-512 Adler-32 forms against the portable form (the same unreduced sums) and
// zlib's adler32 (the same checksum), and the form the kernel table holds on every
// instruction-set choice this processor runs: lengths around the 64- and 128-byte steps and the 64 KiB block, fills up
// to the overflow worst case (all 255), unaligned starts, sums taken in two pieces, and the
// longest output.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "inflate/adler32.h"
#include "tests/support/cpu_path_cases.h"
#include "tests/support/module_harness.h"

namespace {

// The kernel table's Adler-32 form, one case per instruction-set choice.
class Adler32Dispatch : public EveryCpuPath {};

constexpr int64_t BLOCK = 64 * 1024;  // both wide forms' block: 1024 steps of 64 bytes, 512 of 128

enum class Fill { zeros, all_255, random };

std::string fill_name(Fill f) {
    return f == Fill::zeros ? "zeros" : f == Fill::all_255 ? "all 255" : "random";
}

// offset bytes of 0xA5 and then n bytes of the fill, sized exactly, so that a sanitizer sees any
// read past the end.
Bytes make_input(Fill f, int64_t offset, int64_t n, uint32_t seed) {
    Bytes d(static_cast<size_t>(offset + n), 0xA5);
    std::mt19937 rng(seed);
    for (int64_t i = offset; i < offset + n; ++i)
        d[static_cast<size_t>(i)] = f == Fill::zeros ? 0 : f == Fill::all_255 ? 255 : static_cast<uint8_t>(rng());
    return d;
}

[[maybe_unused]] uint32_t checksum(AdlerSums s) {
    return static_cast<uint32_t>((s.s2 % ADLER_MODULUS) << 16 | (s.s1 % ADLER_MODULUS));
}

[[maybe_unused]] uint32_t zlib_adler(const uint8_t* p, int64_t n) {
    return static_cast<uint32_t>(adler32(adler32(0, nullptr, 0), p, static_cast<uInt>(n)));
}

using Form = AdlerSums (*)(AdlerSums, const uint8_t*, int64_t);

#if defined(__x86_64__)
struct WideForm {
    const char* name;
    int64_t needs;
    const char* missing;  // why a processor without `needs` skips the form
    Form update;
};
const WideForm WIDE_FORMS[] = {
    {"avx2", CPU_AVX2, "the processor has no AVX2 (or the system does not keep its 256-bit state)",
     adler32_update_avx2},
    {"avx512", CPU_AVX2 | CPU_AVX512F | CPU_AVX512BW | CPU_AVX512VNNI,
     "the processor has no AVX-512 F, BW and VNNI (or the system does not keep the 512-bit state)",
     adler32_update_avx512},
};
#endif

const int64_t LENGTHS[] = {0,         1,         31,        32,        33,        63,        64,
                           65,        127,       128,       129,       191,       192,       255,
                           BLOCK - 1, BLOCK,     BLOCK + 1, BLOCK + 63, BLOCK + 64, BLOCK + 127, BLOCK + 128,
                           2 * BLOCK - 1, 2 * BLOCK + 1, 3 * 1024 * 1024 + 17};
const Fill FILLS[] = {Fill::zeros, Fill::all_255, Fill::random};
const int64_t OFFSETS[] = {0, 1, 7, 33};

#if defined(__x86_64__)
// One case per wide form: run where the processor has its instructions, reported as skipped
// with the reason where it does not.
class Adler32Wide : public ::testing::TestWithParam<WideForm> {
protected:
    void SetUp() override {
        if ((detect_cpu_features() & GetParam().needs) != GetParam().needs) GTEST_SKIP() << GetParam().missing;
    }
};

TEST_P(Adler32Wide, SameSumsAsPortableAndZlib) {
    const WideForm& form = GetParam();
    for (const int64_t n : LENGTHS)
        for (const Fill f : FILLS)
            for (const int64_t offset : OFFSETS) {
                const Bytes d = make_input(f, offset, n, static_cast<uint32_t>(n + offset));
                const uint8_t* p = d.data() + offset;
                const std::string what = std::string(form.name) + ", " + fill_name(f) + ", " + std::to_string(n) +
                                         " bytes at +" + std::to_string(offset);
                const AdlerSums want = adler32_update_portable(ADLER_START, p, n);
                const AdlerSums got = form.update(ADLER_START, p, n);
                EXPECT_EQ(got.s1, want.s1) << what;
                EXPECT_EQ(got.s2, want.s2) << what;
                EXPECT_EQ(checksum(got), zlib_adler(p, n)) << what;
            }
}

// The decoder sums its output in pieces, each piece starting from the sums so far: each wide
// form continues its own sums and those of the other forms, cut inside a step, at a step or
// block edge, and one byte from either end.
TEST_P(Adler32Wide, SumsInTwoPiecesEqualTheWhole) {
    const WideForm& form = GetParam();
    const int64_t n = 2 * BLOCK + 100;
    const Bytes d = make_input(Fill::random, 0, n, 11);
    const AdlerSums whole = adler32_update_portable(ADLER_START, d.data(), n);
    const int64_t cuts[] = {1, 31, 63, 64, 65, 127, 128, 129, BLOCK - 1, BLOCK, BLOCK + 33, n - 1};
    std::vector<std::pair<std::string, Form>> firsts = {{"portable", adler32_update_portable},
                                                        {"sse2", adler32_update_sse2}};
    for (const WideForm& other : WIDE_FORMS)
        if ((detect_cpu_features() & other.needs) == other.needs) firsts.push_back({other.name, other.update});
    for (const int64_t cut : cuts)
        for (const auto& [first_name, first] : firsts) {
            const AdlerSums head = first(ADLER_START, d.data(), cut);
            const AdlerSums both = form.update(head, d.data() + cut, n - cut);
            const std::string what = first_name + " then " + form.name + ", cut at " + std::to_string(cut);
            EXPECT_EQ(both.s1, whole.s1) << what;
            EXPECT_EQ(both.s2, whole.s2) << what;
        }
}

// All 255 over the longest output gives the largest sums any stream can reach: every lane is at
// its bound in every block, and the unreduced sums still equal the portable ones.
TEST_P(Adler32Wide, LongestOutputOfBytes255) {
    const WideForm& form = GetParam();
    const Bytes d(SCANLINE_AREA_SIZE, 255);
    const AdlerSums want = adler32_update_portable(ADLER_START, d.data(), SCANLINE_AREA_SIZE);
    const AdlerSums got = form.update(ADLER_START, d.data(), SCANLINE_AREA_SIZE);
    EXPECT_EQ(got.s1, want.s1);
    EXPECT_EQ(got.s2, want.s2);
    EXPECT_LT(got.s2, uint64_t{1} << 56);
    EXPECT_EQ(checksum(got), zlib_adler(d.data(), SCANLINE_AREA_SIZE));
}

INSTANTIATE_TEST_SUITE_P(Forms, Adler32Wide, ::testing::ValuesIn(WIDE_FORMS),
                         [](const ::testing::TestParamInfo<WideForm>& form) { return std::string(form.param.name); });
#endif

// Every instruction-set choice, through the kernel table, gives the portable form's sums (a
// choice that reached a form the processor lacks would not get this far).
TEST_P(Adler32Dispatch, GivesThePortableSums) {
    const CpuPath& path = GetParam();
    ModuleHarness h;
    choose_kernels(h.ctx(), path.features);
    for (const int64_t n : {int64_t{0}, int64_t{33}, int64_t{65}, BLOCK + 1, 3 * BLOCK + 7})
        for (const Fill f : FILLS) {
            const Bytes d = make_input(f, 1, n, static_cast<uint32_t>(n));
            const uint8_t* p = d.data() + 1;
            const AdlerSums want = adler32_update_portable(ADLER_START, p, n);
            const AdlerSums got = h.ctx().kernels.adler32_update(ADLER_START, p, n);
            EXPECT_EQ(got.s1, want.s1) << path.name << ", " << fill_name(f) << ", " << n;
            EXPECT_EQ(got.s2, want.s2) << path.name << ", " << fill_name(f) << ", " << n;
        }
}

INSTANTIATE_EVERY_CPU_PATH(Adler32Dispatch);

}  // namespace
