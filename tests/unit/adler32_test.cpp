// The AVX2 Adler-32 against the portable form (the same unreduced sums) and zlib's adler32 (the
// same checksum), and adler32_update_for on every instruction-set choice this processor runs:
// lengths around the 64-byte step and the 64 KiB block, fills up to the overflow worst case
// (all 255), unaligned starts, sums taken in two pieces, and the longest output.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "inflate/adler32.h"
#include "tests/support/cpu_paths.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int64_t BLOCK = 64 * 1024;  // the AVX2 form's block: 1024 steps of 64 bytes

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

[[maybe_unused]] bool has_avx2() { return (detect_cpu_features() & CPU_AVX2) != 0; }

const int64_t LENGTHS[] = {0,         1,         31,        32,        33,        63,        64,
                           65,        127,       128,       129,       BLOCK - 1, BLOCK,     BLOCK + 1,
                           BLOCK + 63, BLOCK + 64, 2 * BLOCK - 1, 2 * BLOCK + 1, 3 * 1024 * 1024 + 17};
const Fill FILLS[] = {Fill::zeros, Fill::all_255, Fill::random};
const int64_t OFFSETS[] = {0, 1, 7, 33};

#if defined(__x86_64__)
TEST(Adler32Avx2, SameSumsAsPortableAndZlib) {
    if (!has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
    for (const int64_t n : LENGTHS)
        for (const Fill f : FILLS)
            for (const int64_t offset : OFFSETS) {
                const Bytes d = make_input(f, offset, n, static_cast<uint32_t>(n + offset));
                const uint8_t* p = d.data() + offset;
                const std::string what = fill_name(f) + ", " + std::to_string(n) + " bytes at +" + std::to_string(offset);
                const AdlerSums want = adler32_update_portable(ADLER_START, p, n);
                const AdlerSums got = adler32_update_avx2(ADLER_START, p, n);
                EXPECT_EQ(got.s1, want.s1) << what;
                EXPECT_EQ(got.s2, want.s2) << what;
                EXPECT_EQ(checksum(got), zlib_adler(p, n)) << what;
            }
}

// The decoder sums its output in pieces, each piece starting from the sums so far: the AVX2 form
// continues its own sums and those of the other forms, cut inside a step, at a step or block
// edge, and one byte from either end.
TEST(Adler32Avx2, SumsInTwoPiecesEqualTheWhole) {
    if (!has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
    const int64_t n = 2 * BLOCK + 100;
    const Bytes d = make_input(Fill::random, 0, n, 11);
    const AdlerSums whole = adler32_update_portable(ADLER_START, d.data(), n);
    const int64_t cuts[] = {1, 31, 63, 64, 65, BLOCK - 1, BLOCK, BLOCK + 33, n - 1};
    for (const int64_t cut : cuts) {
        struct Order {
            const char* name;
            AdlerSums (*first)(AdlerSums, const uint8_t*, int64_t);
        };
        const Order orders[] = {{"avx2 then avx2", adler32_update_avx2},
                                {"portable then avx2", adler32_update_portable},
                                {"sse2 then avx2", adler32_update_sse2}};
        for (const Order& o : orders) {
            const AdlerSums head = o.first(ADLER_START, d.data(), cut);
            const AdlerSums both = adler32_update_avx2(head, d.data() + cut, n - cut);
            EXPECT_EQ(both.s1, whole.s1) << o.name << ", cut at " << cut;
            EXPECT_EQ(both.s2, whole.s2) << o.name << ", cut at " << cut;
        }
    }
}

// All 255 over the longest output gives the largest sums any stream can reach: every lane is at
// its bound in every block, and the unreduced sums still equal the portable ones.
TEST(Adler32Avx2, LongestOutputOfBytes255) {
    if (!has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
    const Bytes d(SCANLINE_AREA_SIZE, 255);
    const AdlerSums got = adler32_update_avx2(ADLER_START, d.data(), SCANLINE_AREA_SIZE);
    const AdlerSums want = adler32_update_portable(ADLER_START, d.data(), SCANLINE_AREA_SIZE);
    EXPECT_EQ(got.s1, want.s1);
    EXPECT_EQ(got.s2, want.s2);
    EXPECT_LT(got.s2, uint64_t{1} << 56);
    EXPECT_EQ(checksum(got), zlib_adler(d.data(), SCANLINE_AREA_SIZE));
}
#endif

// Every instruction-set choice this processor runs, through the dispatcher, gives the portable
// form's sums (a choice that reached a form the processor lacks would not get this far).
TEST(Adler32Dispatch, EveryChoiceGivesThePortableSums) {
    for (const CpuPath& path : cpu_paths())
        for (const int64_t n : {int64_t{0}, int64_t{33}, int64_t{65}, BLOCK + 1, 3 * BLOCK + 7})
            for (const Fill f : FILLS) {
                const Bytes d = make_input(f, 1, n, static_cast<uint32_t>(n));
                const uint8_t* p = d.data() + 1;
                const AdlerSums want = adler32_update_portable(ADLER_START, p, n);
                const AdlerSums got = adler32_update_for(path.features, ADLER_START, p, n);
                EXPECT_EQ(got.s1, want.s1) << path.name << ", " << fill_name(f) << ", " << n;
                EXPECT_EQ(got.s2, want.s2) << path.name << ", " << fill_name(f) << ", " << n;
            }
}

}  // namespace
