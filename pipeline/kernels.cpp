// Every kernel choice of a request, made here once. An entry names the form for the sets the
// form really uses; a set the operation has no form for changes nothing.
#include "pipeline/kernels.h"

// Every kernel is in this image, and declared hidden here: its address is then one PC-relative
// instruction (lea, or adrp and add), where a symbol that might be another module's would be
// loaded from a GOT entry that the run-time linker fills, a relocation the image may not have
// (the image builder refuses it).
#pragma GCC visibility push(hidden)
#include "frame/blend.h"
#include "frame/unfilter_rows.h"
#include "inflate/adler32.h"
#include "inflate/decode_table.h"
#include "inflate/fast_symbols.h"
#include "inflate/pair_root.h"
#include "png/crc32.h"
#pragma GCC visibility pop

namespace {

// The portable forms: every processor runs them, and tests select them on x86-64 too.
void choose_portable(KernelTable& k) {
    k.unfilter_row[0] = unfilter_sub_portable;
    k.unfilter_row[1] = unfilter_up_portable;
    k.unfilter_row[2] = unfilter_average_portable;
    k.unfilter_row[3] = unfilter_paeth_portable;
    k.unfilter_paeth_rows = unfilter_paeth_rows_portable;
    k.blend_row_over = blend_row_over_portable;
    k.crc32_update = crc32_update_portable;
    k.adler32_update = adler32_update_portable;
    k.build_decode_table = build_decode_table_portable;
    k.build_pair_root = build_pair_root_portable;
    k.fast_symbols = fast_symbols_portable;
    k.fast_symbols_pairs = fast_symbols_pairs_portable;
}

#if defined(__x86_64__)
bool has(int64_t sets, int64_t needed) { return (sets & needed) == needed; }

// The x86-64 forms, over the portable ones, each where the processor has every set it uses.
void choose_x86(KernelTable& k, int64_t sets) {
    if (has(sets, CPU_SSE2)) {
        k.unfilter_row[0] = unfilter_sub_sse2;
        k.unfilter_row[1] = unfilter_up_sse2;
        k.unfilter_row[2] = unfilter_average_sse2;
        k.unfilter_row[3] = unfilter_paeth_sse2;
        k.unfilter_paeth_rows = unfilter_paeth_rows_sse2;
        k.blend_row_over = blend_row_over_sse2;
        k.adler32_update = adler32_update_sse2;
        k.build_decode_table = build_decode_table_sse2;
    }
    if (has(sets, CPU_SSE2 | CPU_SSSE3 | CPU_SSE41)) {
        k.unfilter_row[3] = unfilter_paeth_sse41;
        k.unfilter_paeth_rows = unfilter_paeth_rows_sse41;
    }
    // The AVX2 forms hand what fills no whole step to the SSE2 forms.
    if (has(sets, CPU_SSE2 | CPU_AVX2)) {
        k.blend_row_over = blend_row_over_avx2;
        k.adler32_update = adler32_update_avx2;
        k.build_decode_table = build_decode_table_avx2;
        k.build_pair_root = build_pair_root_avx2;
    }
    // The 512-bit form only where it pays (CPU_512_PAYS).
    if (has(sets, CPU_SSE2 | CPU_AVX2 | CPU_AVX512F | CPU_AVX512BW | CPU_AVX512VNNI | CPU_512_PAYS))
        k.adler32_update = adler32_update_avx512;
    if (has(sets, CPU_SSE2 | CPU_BMI2 | CPU_AVX2)) k.fast_symbols = k.fast_symbols_pairs = fast_symbols_bmi2_avx2;
    if (has(sets, CPU_SSE2 | CPU_PCLMUL)) k.crc32_update = crc32_update_pclmul;
}
#endif

}  // namespace

void choose_kernels(Ctx& c, int64_t sets) {
    c.kernels.sets = sets;
    choose_portable(c.kernels);
#if defined(__x86_64__)
    choose_x86(c.kernels, sets);
#endif
}
