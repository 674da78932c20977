// The OVER blend on x86-64, one pixel per 32-bit lane: four lanes with SSE2, eight with AVX2.
// Each lane does the operations of the definition (frame/blend.cpp) in the same order, each
// rounded on its own (IEEE single precision, no fused multiply-add), so every lane gives the
// bits of the scalar form. Byte / 255 is a division here, which rounds exactly as the
// compiler did when it built the scalar form's table.
//
// A step whose source alphas are all 0 leaves the destination alone, one whose alphas are all
// 255 is a copy; otherwise every lane is computed and each pixel takes the source (alpha 255),
// the destination (alpha 0) or the blend. Lanes of alpha 0 divide by 1 instead of by oa, which
// may be 0 there: their result is discarded, and no 0 / 0 is ever formed.
//
// No NaN can arise in a lane that is kept (sa > 0 makes oa >= sa > 0), so the NaN replacement
// of the definition never has anything to do; if one did arise, the range test fails for it
// and the caller traps, as the scalar form's checked conversion would.
#include "frame/blend.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace {

constexpr float TWO_POW_23 = 8388608.0f;

// --- SSE2, four pixels -----------------------------------------------------------------------

__m128 select_ps(__m128 mask, __m128 if_set, __m128 if_clear) {
    return _mm_or_ps(_mm_and_ps(mask, if_set), _mm_andnot_ps(mask, if_clear));
}
__m128 channel_unit(__m128i pixels, int shift) {
    const __m128i bytes = _mm_and_si128(_mm_srli_epi32(pixels, shift), _mm_set1_epi32(0xFF));
    return _mm_div_ps(_mm_cvtepi32_ps(bytes), _mm_set1_ps(255.0f));
}
// floor(v * 255) as the definition computes it; in_range collects 0 <= r <= 255 per lane.
__m128 floor_times_255(__m128 v, __m128& in_range) {
    const __m128 m = _mm_mul_ps(v, _mm_set1_ps(255.0f));
    const __m128 k = _mm_set1_ps(TWO_POW_23);
    __m128 r = _mm_sub_ps(_mm_add_ps(m, k), k);
    r = _mm_sub_ps(r, _mm_and_ps(_mm_cmpgt_ps(r, m), _mm_set1_ps(1.0f)));
    in_range = _mm_and_ps(in_range, _mm_and_ps(_mm_cmpge_ps(r, _mm_setzero_ps()),
                                               _mm_cmple_ps(r, _mm_set1_ps(255.0f))));
    return r;
}

// Blends four pixels whose alphas are not all 0 and not all 255; false when a kept lane failed.
bool blend4(uint8_t* dst, __m128i s, __m128i s_alpha) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 sa = channel_unit(s, 24);
    const __m128 da = channel_unit(d, 24);
    const __m128 sum = _mm_add_ps(da, sa);
    const __m128 prod = _mm_mul_ps(da, sa);
    const __m128 oa = _mm_sub_ps(sum, prod);
    const __m128 u = _mm_sub_ps(one, sa);
    const __m128i transparent = _mm_cmpeq_epi32(s_alpha, _mm_setzero_si128());
    const __m128i opaque = _mm_cmpeq_epi32(s_alpha, _mm_set1_epi32(255));
    const __m128 divisor = select_ps(_mm_castsi128_ps(transparent), one, oa);

    __m128 in_range = _mm_castsi128_ps(_mm_set1_epi32(-1));
    __m128i out = _mm_setzero_si128();
    for (int k = 0; k < 3; ++k) {
        const __m128 cs = _mm_mul_ps(channel_unit(s, 8 * k), sa);
        const __m128 cd = _mm_mul_ps(channel_unit(d, 8 * k), da);
        const __m128 w = _mm_mul_ps(cd, u);
        const __m128 n = _mm_add_ps(cs, w);
        const __m128 v = _mm_div_ps(n, divisor);
        const __m128i r = _mm_cvttps_epi32(floor_times_255(v, in_range));
        out = _mm_or_si128(out, _mm_slli_epi32(r, 8 * k));
    }
    const __m128i ra = _mm_cvttps_epi32(floor_times_255(oa, in_range));
    out = _mm_or_si128(out, _mm_slli_epi32(ra, 24));

    const __m128i kept = _mm_or_si128(transparent, opaque);  // lanes that are not blended
    if (_mm_movemask_ps(_mm_andnot_ps(_mm_castsi128_ps(kept), _mm_cmpeq_ps(in_range, _mm_setzero_ps()))) != 0)
        return false;
    out = _mm_or_si128(_mm_and_si128(opaque, s), _mm_andnot_si128(opaque, out));
    out = _mm_or_si128(_mm_and_si128(transparent, d), _mm_andnot_si128(transparent, out));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out);
    return true;
}

// --- AVX2, eight pixels ----------------------------------------------------------------------

__attribute__((target("avx2"))) __m256 channel_unit8(__m256i pixels, int shift) {
    const __m256i bytes = _mm256_and_si256(_mm256_srli_epi32(pixels, shift), _mm256_set1_epi32(0xFF));
    return _mm256_div_ps(_mm256_cvtepi32_ps(bytes), _mm256_set1_ps(255.0f));
}
__attribute__((target("avx2"))) __m256 floor_times_255_8(__m256 v, __m256& in_range) {
    const __m256 m = _mm256_mul_ps(v, _mm256_set1_ps(255.0f));
    const __m256 k = _mm256_set1_ps(TWO_POW_23);
    __m256 r = _mm256_sub_ps(_mm256_add_ps(m, k), k);
    r = _mm256_sub_ps(r, _mm256_and_ps(_mm256_cmp_ps(r, m, _CMP_GT_OQ), _mm256_set1_ps(1.0f)));
    in_range = _mm256_and_ps(in_range, _mm256_and_ps(_mm256_cmp_ps(r, _mm256_setzero_ps(), _CMP_GE_OQ),
                                                     _mm256_cmp_ps(r, _mm256_set1_ps(255.0f), _CMP_LE_OQ)));
    return r;
}

__attribute__((target("avx2"))) bool blend8(uint8_t* dst, __m256i s, __m256i s_alpha) {
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst));
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 sa = channel_unit8(s, 24);
    const __m256 da = channel_unit8(d, 24);
    const __m256 sum = _mm256_add_ps(da, sa);
    const __m256 prod = _mm256_mul_ps(da, sa);
    const __m256 oa = _mm256_sub_ps(sum, prod);
    const __m256 u = _mm256_sub_ps(one, sa);
    const __m256i transparent = _mm256_cmpeq_epi32(s_alpha, _mm256_setzero_si256());
    const __m256i opaque = _mm256_cmpeq_epi32(s_alpha, _mm256_set1_epi32(255));
    const __m256 divisor = _mm256_blendv_ps(oa, one, _mm256_castsi256_ps(transparent));

    __m256 in_range = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    __m256i out = _mm256_setzero_si256();
    for (int k = 0; k < 3; ++k) {
        const __m256 cs = _mm256_mul_ps(channel_unit8(s, 8 * k), sa);
        const __m256 cd = _mm256_mul_ps(channel_unit8(d, 8 * k), da);
        const __m256 w = _mm256_mul_ps(cd, u);
        const __m256 n = _mm256_add_ps(cs, w);
        const __m256 v = _mm256_div_ps(n, divisor);
        const __m256i r = _mm256_cvttps_epi32(floor_times_255_8(v, in_range));
        out = _mm256_or_si256(out, _mm256_slli_epi32(r, 8 * k));
    }
    const __m256i ra = _mm256_cvttps_epi32(floor_times_255_8(oa, in_range));
    out = _mm256_or_si256(out, _mm256_slli_epi32(ra, 24));

    const __m256i kept = _mm256_or_si256(transparent, opaque);
    const __m256 failed = _mm256_cmp_ps(in_range, _mm256_setzero_ps(), _CMP_EQ_OQ);
    if (_mm256_movemask_ps(_mm256_andnot_ps(_mm256_castsi256_ps(kept), failed)) != 0) return false;
    out = _mm256_blendv_epi8(out, s, opaque);
    out = _mm256_blendv_epi8(out, d, transparent);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), out);
    return true;
}

}  // namespace

bool blend_row_over_sse2(const uint8_t* src, uint8_t* dst, int64_t pixels) {
    int64_t i = 0;
    for (; pixels - i >= 4; i += 4, src += 16, dst += 16) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i s_alpha = _mm_srli_epi32(s, 24);
        const int transparent = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(s_alpha, _mm_setzero_si128())));
        if (transparent == 0xF) continue;
        const int opaque = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(s_alpha, _mm_set1_epi32(255))));
        if (opaque == 0xF) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), s);
            continue;
        }
        if (!blend4(dst, s, s_alpha)) return false;
    }
    return blend_row_over_portable(src, dst, pixels - i);
}

__attribute__((target("avx2"))) bool blend_row_over_avx2(const uint8_t* src, uint8_t* dst, int64_t pixels) {
    int64_t i = 0;
    for (; pixels - i >= 8; i += 8, src += 32, dst += 32) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
        const __m256i s_alpha = _mm256_srli_epi32(s, 24);
        const int transparent = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(s_alpha, _mm256_setzero_si256())));
        if (transparent == 0xFF) continue;
        const int opaque = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(s_alpha, _mm256_set1_epi32(255))));
        if (opaque == 0xFF) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), s);
            continue;
        }
        if (!blend8(dst, s, s_alpha)) return false;
    }
    return blend_row_over_sse2(src, dst, pixels - i);
}

#endif
