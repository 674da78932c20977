// The OVER blend with AVX2, eight pixels a step: the lanes of frame/blend_lanes_x86.h in AVX2
// registers. Every function from the lanes template on is compiled for AVX2 (the target region
// below), so that 256-bit registers pass between them; the headers before it are compiled for
// the baseline, so that no function another file may share is built for AVX2. Chosen only where
// the processor has AVX2 (pipeline/kernels.cpp).
#include "frame/blend.h"

#if defined(__x86_64__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "frame/blend_lanes_x86.h"

namespace {

struct Avx2Lanes {
    using F = __m256;
    using I = __m256i;
    static constexpr int64_t PIXELS = 8;
    static constexpr int ALL_LANES = 0xFF;

    static I load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(uint8_t* p, I v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static F set1(float v) { return _mm256_set1_ps(v); }
    static I set1_i(int v) { return _mm256_set1_epi32(v); }
    static F zero() { return _mm256_setzero_ps(); }
    static I zero_i() { return _mm256_setzero_si256(); }
    static I all_ones() { return _mm256_set1_epi32(-1); }
    static F cast_f(I v) { return _mm256_castsi256_ps(v); }
    static F add(F a, F b) { return _mm256_add_ps(a, b); }
    static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F div(F a, F b) { return _mm256_div_ps(a, b); }
    static F gt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static F ge(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GE_OQ); }
    static F le(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); }
    static F eq(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
    static F and_f(F a, F b) { return _mm256_and_ps(a, b); }
    static F andnot_f(F a, F b) { return _mm256_andnot_ps(a, b); }
    static F to_float(I v) { return _mm256_cvtepi32_ps(v); }
    static I truncate(F v) { return _mm256_cvttps_epi32(v); }
    static I and_i(I a, I b) { return _mm256_and_si256(a, b); }
    static I or_i(I a, I b) { return _mm256_or_si256(a, b); }
    static I eq_i(I a, I b) { return _mm256_cmpeq_epi32(a, b); }
    static I srl(I v, int bits) { return _mm256_srli_epi32(v, bits); }
    static I sll(I v, int bits) { return _mm256_slli_epi32(v, bits); }
    // One blend instruction each: it takes the sign bit of each mask lane.
    static F select(F mask, F if_set, F if_clear) { return _mm256_blendv_ps(if_clear, if_set, mask); }
    static I select_i(I mask, I if_set, I if_clear) { return _mm256_blendv_epi8(if_clear, if_set, mask); }
    static int movemask(F v) { return _mm256_movemask_ps(v); }
    static bool rest(const uint8_t* src, uint8_t* dst, int64_t pixels) {
        return blend_row_over_sse2(src, dst, pixels);
    }
};

}  // namespace

bool blend_row_over_avx2(const uint8_t* src, uint8_t* dst, int64_t pixels) {
    return blend_row_lanes<Avx2Lanes>(src, dst, pixels);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
