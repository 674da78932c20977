// choose_kernels: which form of each operation a set of instruction sets gets. A form is chosen
// only where every set it uses is there (a form chosen without one would fault on a processor
// that lacks it), the widest such form otherwise, and the 512-bit form only where the policy bit
// says it pays. The choice depends on the sets alone, so every row runs on any processor.
#include <gtest/gtest.h>

#include <string>

#include "frame/blend.h"
#include "frame/unfilter_rows.h"
#include "inflate/adler32.h"
#include "inflate/decode_table.h"
#include "inflate/fast_symbols.h"
#include "inflate/pair_root.h"
#include "png/crc32.h"
#include "tests/support/module_harness.h"

namespace {

// Every entry of a table filled for `sets`: the portable forms off x86-64, whatever the sets.
TEST(KernelChoice, EveryEntryIsFilled) {
    ModuleHarness h;
    for (int64_t sets : {CPU_PORTABLE, CPU_BASELINE, detect_cpu_features(), ~int64_t{0}}) {
        choose_kernels(h.ctx(), sets);
        const KernelTable& k = h.ctx().kernels;
        EXPECT_EQ(k.sets, sets);
        for (auto* row : k.unfilter_row) EXPECT_NE(row, nullptr);
        EXPECT_TRUE(k.unfilter_paeth_rows && k.blend_row_over && k.crc32_update && k.adler32_update &&
                    k.build_decode_table && k.build_pair_root && k.fast_symbols && k.fast_symbols_pairs);
#if !defined(__x86_64__)
        EXPECT_EQ(k.unfilter_row[3], unfilter_paeth_portable);
        EXPECT_EQ(k.blend_row_over, blend_row_over_portable);
        EXPECT_EQ(k.adler32_update, adler32_update_portable);
        EXPECT_EQ(k.fast_symbols, fast_symbols_portable);
#endif
    }
}

#if defined(__x86_64__)
constexpr int64_t SSE41 = CPU_SSE2 | CPU_SSSE3 | CPU_SSE41;
constexpr int64_t AVX2 = SSE41 | CPU_AVX2;
constexpr int64_t AVX512 = AVX2 | CPU_AVX512F | CPU_AVX512BW | CPU_AVX512VNNI;

struct Choice {
    const char* name;
    int64_t sets;
    void (*paeth)(uint8_t*, const uint8_t*, int64_t);
    bool (*blend)(const uint8_t*, uint8_t*, int64_t);
    uint32_t (*crc)(uint32_t, const uint8_t*, int64_t);
    AdlerSums (*adler)(AdlerSums, const uint8_t*, int64_t);
    decltype(KernelTable::build_decode_table) decode_table;
    decltype(KernelTable::build_pair_root) pair_root;
    decltype(KernelTable::fast_symbols) fast;
};

TEST(KernelChoice, EachFormWhereEverySetItUsesIsThere) {
    const Choice choices[] = {
        {"portable", CPU_PORTABLE, unfilter_paeth_portable, blend_row_over_portable, crc32_update_portable,
         adler32_update_portable, build_decode_table_portable, build_pair_root_portable, fast_symbols_portable},
        {"sse2", CPU_SSE2, unfilter_paeth_sse2, blend_row_over_sse2, crc32_update_portable, adler32_update_sse2,
         build_decode_table_sse2, build_pair_root_portable, fast_symbols_portable},
        // Sets without the baseline they build on choose nothing of theirs.
        {"sse4.1 without sse2", CPU_SSSE3 | CPU_SSE41, unfilter_paeth_portable, blend_row_over_portable,
         crc32_update_portable, adler32_update_portable, build_decode_table_portable, build_pair_root_portable,
         fast_symbols_portable},
        {"sse4.1", SSE41, unfilter_paeth_sse41, blend_row_over_sse2, crc32_update_portable, adler32_update_sse2,
         build_decode_table_sse2, build_pair_root_portable, fast_symbols_portable},
        {"pclmul", CPU_SSE2 | CPU_PCLMUL, unfilter_paeth_sse2, blend_row_over_sse2, crc32_update_pclmul,
         adler32_update_sse2, build_decode_table_sse2, build_pair_root_portable, fast_symbols_portable},
        {"avx2", AVX2, unfilter_paeth_sse41, blend_row_over_avx2, crc32_update_portable, adler32_update_avx2,
         build_decode_table_avx2, build_pair_root_avx2, fast_symbols_portable},
        {"bmi2 and avx2", AVX2 | CPU_BMI2, unfilter_paeth_sse41, blend_row_over_avx2, crc32_update_portable,
         adler32_update_avx2, build_decode_table_avx2, build_pair_root_avx2, fast_symbols_bmi2_avx2},
        // AVX-512 where its 512-bit forms do not pay (no VBMI2): the AVX2 forms.
        {"avx512, 512 bits not paying", AVX512 | CPU_BMI2, unfilter_paeth_sse41, blend_row_over_avx2,
         crc32_update_portable, adler32_update_avx2, build_decode_table_avx2, build_pair_root_avx2,
         fast_symbols_bmi2_avx2},
        {"avx512", AVX512 | CPU_BMI2 | CPU_512_PAYS, unfilter_paeth_sse41, blend_row_over_avx2, crc32_update_portable,
         adler32_update_avx512, build_decode_table_avx2, build_pair_root_avx2, fast_symbols_bmi2_avx2},
        {"everything", ~int64_t{0}, unfilter_paeth_sse41, blend_row_over_avx2, crc32_update_pclmul,
         adler32_update_avx512, build_decode_table_avx2, build_pair_root_avx2, fast_symbols_bmi2_avx2},
    };
    ModuleHarness h;
    for (const Choice& want : choices) {
        choose_kernels(h.ctx(), want.sets);
        const KernelTable& k = h.ctx().kernels;
        const std::string what = want.name;
        EXPECT_EQ(k.unfilter_row[3], want.paeth) << what;
        EXPECT_EQ(k.blend_row_over, want.blend) << what;
        EXPECT_EQ(k.crc32_update, want.crc) << what;
        EXPECT_EQ(k.adler32_update, want.adler) << what;
        EXPECT_EQ(k.build_decode_table, want.decode_table) << what;
        EXPECT_EQ(k.build_pair_root, want.pair_root) << what;
        EXPECT_EQ(k.fast_symbols, want.fast) << what;
        // The fast loop on a pair root: the same form with BMI2 and AVX2, the portable one's own.
        EXPECT_EQ(k.fast_symbols_pairs, want.fast == fast_symbols_portable ? fast_symbols_pairs_portable : want.fast)
            << what;
        // Sub, Up and Average take SSE2 wherever it is.
        const bool sse2 = (want.sets & CPU_SSE2) != 0;
        EXPECT_EQ(k.unfilter_row[0], sse2 ? unfilter_sub_sse2 : unfilter_sub_portable) << what;
        EXPECT_EQ(k.unfilter_row[1], sse2 ? unfilter_up_sse2 : unfilter_up_portable) << what;
        EXPECT_EQ(k.unfilter_row[2], sse2 ? unfilter_average_sse2 : unfilter_average_portable) << what;
        EXPECT_EQ(k.unfilter_paeth_rows, want.paeth == unfilter_paeth_sse41  ? unfilter_paeth_rows_sse41
                                         : want.paeth == unfilter_paeth_sse2 ? unfilter_paeth_rows_sse2
                                                                             : unfilter_paeth_rows_portable)
            << what;
    }
}
#endif

}  // namespace
