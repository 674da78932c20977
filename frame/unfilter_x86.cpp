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

}  // namespace

// Four pixels x0..x3 a step: x + (x << 1 pixel) + (x << 2 pixels) gives each pixel the sum of
// itself and those to its left within the step; the last pixel of the step before is added to
// all four.
void unfilter_sub_sse2(uint8_t* row, const uint8_t*, int64_t bytes) {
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
    unfilter_sub_from(row, i, bytes);
}

void unfilter_up_sse2(uint8_t* row, const uint8_t* prev, int64_t bytes) {
    if (prev == nullptr) return;  // first row: b = 0, nothing changes
    int64_t i = 0;
    for (; bytes - i >= 16; i += 16) store16(row + i, _mm_add_epi8(load16(row + i), load16(prev + i)));
    unfilter_up_from(row, prev, i, bytes);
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

namespace {

// Paeth in 16-bit lanes, one pixel (four lanes) of a row in each half of a register. With SSE2
// the absolute values and selections are built from comparisons and masks; with SSSE3 and
// SSE4.1 each is one instruction, two fewer steps in each of the three absolute values and
// three selections that every pixel waits for. The loops are written once over these
// operations; each entry point inlines them (flatten) for its instruction set.
struct Sse2Lanes {
    static __m128i widen(__m128i pixels) { return _mm_unpacklo_epi8(pixels, _mm_setzero_si128()); }
    static __m128i abs(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }
    static __m128i select(__m128i mask, __m128i if_set, __m128i if_clear) {
        return _mm_or_si128(_mm_and_si128(mask, if_set), _mm_andnot_si128(mask, if_clear));
    }
    // The pixel in 32-bit lane 1.
    static int32_t second_pixel(__m128i v) { return _mm_cvtsi128_si32(_mm_srli_si128(v, 4)); }
    // The high half of lo beside the low half of hi.
    static __m128i join(__m128i lo, __m128i hi) {
        return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(lo), _mm_castsi128_pd(hi), 1));
    }
};
struct Sse41Lanes {
    [[gnu::target("sse4.1")]] static __m128i widen(__m128i pixels) { return _mm_cvtepu8_epi16(pixels); }
    [[gnu::target("sse4.1")]] static __m128i abs(__m128i v) { return _mm_abs_epi16(v); }
    [[gnu::target("sse4.1")]] static __m128i select(__m128i mask, __m128i if_set, __m128i if_clear) {
        return _mm_blendv_epi8(if_clear, if_set, mask);
    }
    [[gnu::target("sse4.1")]] static int32_t second_pixel(__m128i v) { return _mm_extract_epi32(v, 1); }
    [[gnu::target("sse4.1")]] static __m128i join(__m128i lo, __m128i hi) { return _mm_alignr_epi8(hi, lo, 8); }
};

// The choice of paeth_predictor, "pb < pa ? (pc < pb ? c : b) : (pc < pa ? c : a)", with
// comparisons and masks in every lane.
template <class L>
inline __m128i paeth_lanes(__m128i a, __m128i b, __m128i c) {
    const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
    const __m128i pa = L::abs(bc), pb = L::abs(ac), pc = L::abs(_mm_add_epi16(bc, ac));
    const __m128i when_b_nearer = L::select(_mm_cmplt_epi16(pc, pb), c, b);
    const __m128i when_a_nearer = L::select(_mm_cmplt_epi16(pc, pa), c, a);
    return L::select(_mm_cmplt_epi16(pb, pa), when_b_nearer, when_a_nearer);
}

// One row, one pixel a step. The sum of data byte and predictor is taken in byte lanes: the
// low byte of each 16-bit lane is the sum modulo 256 and the high byte stays 0 (both high
// bytes are 0), so the lane holds the reconstructed byte with no mask.
template <class L>
inline void paeth_row(uint8_t* row, const uint8_t* prev, int64_t bytes) {
    if (prev == nullptr) {
        unfilter_sub_sse2(row, nullptr, bytes);  // first row: Paeth chooses a, it is Sub
        return;
    }
    __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
    for (int64_t i = 0; i < bytes; i += 4) {
        const __m128i b = L::widen(load_pixel(prev + i));
        const __m128i x = _mm_add_epi8(L::widen(load_pixel(row + i)), paeth_lanes<L>(a, b, c));
        store_pixel(row + i, _mm_packus_epi16(x, x));
        a = x;
        c = b;
    }
}

// The steps of the wavefront (see unfilter_rows.h) over 2 * Pairs rows, a pair of rows in each
// register: rows 2p and 2p + 1 in pair p, the upper row in the low half. At step t row j
// reconstructs pixel t - j. Row j's a is its own pixel of the step before and its c the pixel
// above that, which is the b of the step before; its b is the pixel row j - 1 reconstructed in
// the step before (or, for row 0, the row above the run, from memory). So a step takes every
// neighbour from registers of the step before, and the Pairs chains (each two rows wide) run
// side by side.
template <class L, int Pairs>
inline void paeth_wavefront_steps(uint8_t* top, int64_t stride, int64_t pixels) {
    constexpr int64_t rows = 2 * Pairs;
    if (pixels < rows) return;  // no step: the edges do every pixel
    // The pixel of row j (-1: the row above the run) at column x, 0 left of the first column.
    const auto pixel_at = [&](int64_t j, int64_t x) {
        return x >= 0 ? load_pixel(top + j * stride + 4 * x) : _mm_setzero_si128();
    };
    // The loops over the pairs are unrolled (also at -O2, as the module image is built) so that
    // the neighbours stay in registers.
    __m128i a[Pairs], c[Pairs];
    const int64_t first_step = rows - 1;
#pragma GCC unroll 4
    for (int p = 0; p < Pairs; ++p) {
        const int64_t j = 2 * p, x = first_step - 1 - j;
        a[p] = L::widen(_mm_unpacklo_epi32(pixel_at(j, x), pixel_at(j + 1, x - 1)));
        c[p] = L::widen(_mm_unpacklo_epi32(pixel_at(j - 1, x), pixel_at(j, x - 1)));
    }
    for (int64_t t = first_step; t < pixels; ++t) {
        __m128i b[Pairs];
        b[0] = _mm_unpacklo_epi64(L::widen(load_pixel(top - stride + 4 * t)), a[0]);
#pragma GCC unroll 4
        for (int p = 1; p < Pairs; ++p) b[p] = L::join(a[p - 1], a[p]);
#pragma GCC unroll 4
        for (int p = 0; p < Pairs; ++p) {
            uint8_t* upper = top + 2 * p * stride + 4 * (t - 2 * p);
            uint8_t* lower = upper + stride - 4;
            const __m128i data = L::widen(_mm_unpacklo_epi32(load_pixel(upper), load_pixel(lower)));
            const __m128i x = _mm_add_epi8(data, paeth_lanes<L>(a[p], b[p], c[p]));
            const __m128i packed = _mm_packus_epi16(x, x);
            store_pixel(upper, packed);
            const int32_t second = L::second_pixel(packed);
            __builtin_memcpy(lower, &second, 4);
            a[p] = x;
            c[p] = b[p];
        }
    }
}

template <class L>
inline void paeth_rows(uint8_t* top, int64_t stride, int64_t rows, int64_t bytes) {
    const int64_t pixels = bytes / 4;
    paeth_wavefront_start(top, stride, rows, pixels);
    if (rows == 4) paeth_wavefront_steps<L, 2>(top, stride, pixels);
    else paeth_wavefront_steps<L, 1>(top, stride, pixels);
    paeth_wavefront_finish(top, stride, rows, pixels);
}

}  // namespace

void unfilter_paeth_sse2(uint8_t* row, const uint8_t* prev, int64_t bytes) {
    paeth_row<Sse2Lanes>(row, prev, bytes);
}
[[gnu::target("sse4.1"), gnu::flatten]] void unfilter_paeth_sse41(uint8_t* row, const uint8_t* prev,
                                                                  int64_t bytes) {
    paeth_row<Sse41Lanes>(row, prev, bytes);
}
void unfilter_paeth_rows_sse2(uint8_t* top, int64_t stride, int64_t rows, int64_t bytes) {
    paeth_rows<Sse2Lanes>(top, stride, rows, bytes);
}
[[gnu::target("sse4.1"), gnu::flatten]] void unfilter_paeth_rows_sse41(uint8_t* top, int64_t stride,
                                                                       int64_t rows, int64_t bytes) {
    paeth_rows<Sse41Lanes>(top, stride, rows, bytes);
}

#endif
