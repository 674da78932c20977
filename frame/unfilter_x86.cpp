// Scanline unfiltering with SSE2. Sums are taken modulo 256 in byte lanes (Sub, Up), or in
// 16-bit lanes where the definition needs more (Paeth's differences lie in -510..510).
#include "frame/frame.h"
#include "frame/unfilter_rows.h"

#if defined(__x86_64__)
#include <smmintrin.h>

namespace {

// Paeth's largest difference, |a + b - 2c|, is 2 * 255: well inside a signed 16-bit lane.
static_assert(2 * 255 <= 32767, "Paeth's differences fit 16-bit lanes");

__m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
__m128i load_pixel(const uint8_t* p) {
    int32_t v;
    __builtin_memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
void store_pixel(uint8_t* p, __m128i v) {
    const int32_t w = _mm_cvtsi128_si32(v);
    __builtin_memcpy(p, &w, 4);
}
__m128i widen(__m128i pixel) { return _mm_unpacklo_epi8(pixel, _mm_setzero_si128()); }
__m128i select_lanes(__m128i mask, __m128i if_set, __m128i if_clear) {
    return _mm_or_si128(_mm_and_si128(mask, if_set), _mm_andnot_si128(mask, if_clear));
}
__m128i abs_lanes(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

}  // namespace

// Four pixels x0..x3 a step: x + (x << 1 pixel) + (x << 2 pixels) gives each pixel the sum of
// itself and those to its left within the step; the last pixel of the step before is added to
// all four.
void unfilter_sub_sse2(uint8_t* row, int64_t bytes) {
    __m128i carry = _mm_setzero_si128();
    int64_t i = 0;
    for (; bytes - i >= 16; i += 16) {
        __m128i x = load16(row + i);
        x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
        x = _mm_add_epi8(x, carry);
        store16(row + i, x);
        carry = _mm_shuffle_epi32(x, 0xFF);
    }
    unfilter_sub_portable(row, i, bytes);
}

void unfilter_up_sse2(uint8_t* row, const uint8_t* prev, int64_t bytes) {
    if (prev == nullptr) return;  // first row: b = 0, nothing changes
    int64_t i = 0;
    for (; bytes - i >= 16; i += 16) store16(row + i, _mm_add_epi8(load16(row + i), load16(prev + i)));
    unfilter_up_portable(row, prev, i, bytes);
}

// floor((a + b) / 2) per byte: the rounding-up average less the bit that rounding added.
void unfilter_average_sse2(uint8_t* row, const uint8_t* prev, int64_t bytes) {
    const __m128i low_bit = _mm_set1_epi8(1);
    __m128i a = _mm_setzero_si128();
    for (int64_t i = 0; i < bytes; i += 4) {
        const __m128i b = prev != nullptr ? load_pixel(prev + i) : _mm_setzero_si128();
        const __m128i half = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), low_bit));
        a = _mm_add_epi8(load_pixel(row + i), half);
        store_pixel(row + i, a);
    }
}

// The choice of paeth_predictor, "pb < pa ? (pc < pb ? c : b) : (pc < pa ? c : a)", with
// comparisons and masks, one pixel in four 16-bit lanes. The sum of data byte and predictor
// is taken in byte lanes: the low byte of each 16-bit lane is the sum modulo 256 and the high
// byte stays 0 (both high bytes are 0), so the lane holds the reconstructed byte with no mask.
void unfilter_paeth_sse2(uint8_t* row, const uint8_t* prev, int64_t bytes) {
    if (prev == nullptr) {
        unfilter_sub_sse2(row, bytes);  // first row: Paeth chooses a, it is Sub
        return;
    }
    __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
    for (int64_t i = 0; i < bytes; i += 4) {
        const __m128i b = widen(load_pixel(prev + i));
        const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
        const __m128i pa = abs_lanes(bc), pb = abs_lanes(ac), pc = abs_lanes(_mm_add_epi16(bc, ac));
        const __m128i when_b_nearer = select_lanes(_mm_cmplt_epi16(pc, pb), c, b);
        const __m128i when_a_nearer = select_lanes(_mm_cmplt_epi16(pc, pa), c, a);
        const __m128i predictor = select_lanes(_mm_cmplt_epi16(pb, pa), when_b_nearer, when_a_nearer);
        const __m128i x = _mm_add_epi8(widen(load_pixel(row + i)), predictor);
        store_pixel(row + i, _mm_packus_epi16(x, x));
        a = x;
        c = b;
    }
}

// The same with SSSE3's absolute value and SSE4.1's byte selection: two fewer steps in each of
// the three absolute values and three selections that every pixel waits for.
__attribute__((target("sse4.1"))) void unfilter_paeth_sse41(uint8_t* row, const uint8_t* prev,
                                                             int64_t bytes) {
    if (prev == nullptr) {
        unfilter_sub_sse2(row, bytes);
        return;
    }
    __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
    for (int64_t i = 0; i < bytes; i += 4) {
        const __m128i b = _mm_cvtepu8_epi16(load_pixel(prev + i));
        const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
        const __m128i pa = _mm_abs_epi16(bc), pb = _mm_abs_epi16(ac), pc = _mm_abs_epi16(_mm_add_epi16(bc, ac));
        const __m128i when_b_nearer = _mm_blendv_epi8(b, c, _mm_cmplt_epi16(pc, pb));
        const __m128i when_a_nearer = _mm_blendv_epi8(a, c, _mm_cmplt_epi16(pc, pa));
        const __m128i predictor = _mm_blendv_epi8(when_a_nearer, when_b_nearer, _mm_cmplt_epi16(pb, pa));
        const __m128i x = _mm_add_epi8(_mm_cvtepu8_epi16(load_pixel(row + i)), predictor);
        store_pixel(row + i, _mm_packus_epi16(x, x));
        a = x;
        c = b;
    }
}

#endif
