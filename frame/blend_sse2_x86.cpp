// The OVER blend with SSE2, four pixels a step: the lanes of frame/blend_lanes_x86.h in SSE2
// registers. SSE2 is the x86-64 baseline, so this file needs no target of its own.
#include "frame/blend.h"

#if defined(__x86_64__)
#include <emmintrin.h>

#include "frame/blend_lanes_x86.h"

namespace {

// Supplies the four-lane operations from which blend_row_lanes builds the OVER blend of a row;
// blend_row_over_sse2 passes this type as the template argument. Float comparisons yield masks
// held in F, which select and movemask consume, while integer masks reach them through cast_f,
// which keeps the bits unchanged.
struct Sse2Lanes {
    using F = __m128;
    using I = __m128i;
    static constexpr int64_t PIXELS = 4;
    static constexpr int ALL_LANES = 0xF;

    // The unaligned forms let a row start at any address; each call touches 16 bytes.
    static I load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(uint8_t* p, I v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static F set1(float v) { return _mm_set1_ps(v); }
    static I set1_i(int v) { return _mm_set1_epi32(v); }
    static F zero() { return _mm_setzero_ps(); }
    static I zero_i() { return _mm_setzero_si128(); }
    static I all_ones() { return _mm_set1_epi32(-1); }
    static F cast_f(I v) { return _mm_castsi128_ps(v); }
    static F add(F a, F b) { return _mm_add_ps(a, b); }
    static F sub(F a, F b) { return _mm_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm_mul_ps(a, b); }
    static F div(F a, F b) { return _mm_div_ps(a, b); }
    // These comparisons are false for NaN, so a NaN lane fails a range test built from them.
    static F gt(F a, F b) { return _mm_cmpgt_ps(a, b); }
    static F ge(F a, F b) { return _mm_cmpge_ps(a, b); }
    static F le(F a, F b) { return _mm_cmple_ps(a, b); }
    static F eq(F a, F b) { return _mm_cmpeq_ps(a, b); }
    static F and_f(F a, F b) { return _mm_and_ps(a, b); }
    // The first operand is the inverted one: (~a) & b.
    static F andnot_f(F a, F b) { return _mm_andnot_ps(a, b); }
    static F to_float(I v) { return _mm_cvtepi32_ps(v); }
    // Rounds toward zero whatever the rounding mode: 254.9 gives 254.
    static I truncate(F v) { return _mm_cvttps_epi32(v); }
    static I and_i(I a, I b) { return _mm_and_si128(a, b); }
    static I or_i(I a, I b) { return _mm_or_si128(a, b); }
    static I eq_i(I a, I b) { return _mm_cmpeq_epi32(a, b); }
    // Zeros enter from the left, so 0xFF112233 shifted by 24 gives 255, not -1.
    static I srl(I v, int bits) { return _mm_srli_epi32(v, bits); }
    static I sll(I v, int bits) { return _mm_slli_epi32(v, bits); }
    // SSE2 has no blend instruction: the mask's lanes are all ones or zero.
    static F select(F mask, F if_set, F if_clear) {
        // A mask lane that is merely nonzero would mix bits of both values.
        return _mm_or_ps(_mm_and_ps(mask, if_set), _mm_andnot_ps(mask, if_clear));
    }
    static I select_i(I mask, I if_set, I if_clear) {
        return _mm_or_si128(_mm_and_si128(mask, if_set), _mm_andnot_si128(mask, if_clear));
    }
    // Gathers the sign bits, lane 0 in bit 0; four set lanes give 0xF, the value of ALL_LANES.
    static int movemask(F v) { return _mm_movemask_ps(v); }
    static bool rest(const uint8_t* src, uint8_t* dst, int64_t pixels) {
        return blend_row_over_portable(src, dst, pixels);
    }
};

}  // namespace

bool blend_row_over_sse2(const uint8_t* src, uint8_t* dst, int64_t pixels) {
    return blend_row_lanes<Sse2Lanes>(src, dst, pixels);
}

#endif
