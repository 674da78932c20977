// PNG filter method 0: None, Sub, Up, Average, Paeth (PNG specification, section 9).
#include "frame/frame.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

int64_t paeth_predictor(int64_t a, int64_t b, int64_t c) {
    // |p - a|, |p - b|, |p - c| for p = a + b - c; inputs are bytes, so nothing overflows.
    const int64_t pa = b > c ? b - c : c - b;
    const int64_t pb = a > c ? a - c : c - a;
    const int64_t sum = a + b - 2 * c;
    const int64_t pc = sum < 0 ? -sum : sum;
    // The same choice as "a if pa <= pb and pa <= pc, else b if pb <= pc, else c", written
    // as two selections so that it compiles without branches.
    return pb < pa ? (pc < pb ? c : b) : (pc < pa ? c : a);
}

namespace {

// Reconstructs the data bytes of a Sub, Up or Average row in increasing order, a pixel
// (4 bytes) at a time. The left neighbours (a) are the previous pixel's reconstructed bytes,
// kept in locals; the first pixel of a row has none, and the first row (HAS_PREV false) has no
// row above.
template <int TYPE, bool HAS_PREV>
void reconstruct(uint8_t* row, const uint8_t* prev, int64_t bytes) {
    int64_t a[4] = {0, 0, 0, 0};
    for (int64_t i = 0; i < bytes; i += 4) {
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const int64_t b = HAS_PREV ? prev[i + k] : 0;
            int64_t p;
            if constexpr (TYPE == 1) {
                p = a[k];
            } else if constexpr (TYPE == 2) {
                p = b;
            } else {
                static_assert(TYPE == 3, "Paeth rows have their own loop");
                p = (a[k] + b) / 2;  // the 9-bit sum halved, no 8-bit overflow first
            }
            const int64_t x = (row[i + k] + p) & 0xFF;
            row[i + k] = static_cast<uint8_t>(x);
            a[k] = x;
        }
    }
}

#if defined(__SSE2__)
// Paeth rows below the first, one pixel per step in four 16-bit lanes (SSE2): the same choice
// as paeth_predictor, made with comparisons and masks. All differences lie in -510..510.
__m128i select_lanes(__m128i mask, __m128i if_set, __m128i if_clear) {
    return _mm_or_si128(_mm_and_si128(mask, if_set), _mm_andnot_si128(mask, if_clear));
}
__m128i abs_lanes(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }
__m128i load_pixel(const uint8_t* p) {
    int32_t v;
    __builtin_memcpy(&v, p, 4);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}

void reconstruct_paeth_below_first_row(uint8_t* row, const uint8_t* prev, int64_t bytes) {
    __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
    const __m128i low_byte = _mm_set1_epi16(0xFF);
    for (int64_t i = 0; i < bytes; i += 4) {
        const __m128i b = load_pixel(prev + i);
        const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
        const __m128i pa = abs_lanes(bc), pb = abs_lanes(ac), pc = abs_lanes(_mm_add_epi16(bc, ac));
        // pb < pa ? (pc < pb ? c : b) : (pc < pa ? c : a)
        const __m128i when_b_nearer = select_lanes(_mm_cmplt_epi16(pc, pb), c, b);
        const __m128i when_a_nearer = select_lanes(_mm_cmplt_epi16(pc, pa), c, a);
        const __m128i predictor = select_lanes(_mm_cmplt_epi16(pb, pa), when_b_nearer, when_a_nearer);
        const __m128i x = _mm_and_si128(_mm_add_epi16(load_pixel(row + i), predictor), low_byte);
        const int32_t packed = _mm_cvtsi128_si32(_mm_packus_epi16(x, x));
        __builtin_memcpy(row + i, &packed, 4);
        a = x;
        c = b;
    }
}
#else
// The portable form: paeth_predictor byte by byte.
void reconstruct_paeth_below_first_row(uint8_t* row, const uint8_t* prev, int64_t bytes) {
    for (int64_t i = 0; i < bytes; ++i) {
        const int64_t a = i >= 4 ? row[i - 4] : 0, c = i >= 4 ? prev[i - 4] : 0;
        row[i] = static_cast<uint8_t>((row[i] + paeth_predictor(a, prev[i], c)) & 0xFF);
    }
}
#endif

}  // namespace

// Bytes per pixel is always 4. Every index this row touches lies between the previous row's
// first data byte and the row's last byte, so one range test covers all of them; sums of two
// bytes cannot overflow.
int64_t unfilter_row(Ctx& c, int64_t row_start, int64_t stride) {
    uint8_t(&buf)[SCANLINE_AREA_SIZE] = c.cb.scanline_buffer;
    const int64_t type = c.get8(buf, row_start);
    if (type == 0) return STATUS_OK;
    c.trap_if(type > 4);  // the compositor admits types 0..4 only
    const int64_t bytes = c.sub(stride, 1);
    if (bytes <= 0) return STATUS_OK;
    const int64_t first = c.add(row_start, 1);
    const int64_t lowest = row_start != 0 ? c.sub(first, stride) : first;
    c.trap_if(lowest < 0 || c.add(first, bytes) > SCANLINE_AREA_SIZE);
    c.trap_if(c.rem(bytes, 4) != 0);  // rows are whole pixels: stride = 1 + 4 * width

    uint8_t* row = buf + first;
    const uint8_t* prev = row_start != 0 ? row - stride : nullptr;
    if (prev != nullptr) {
        switch (type) {
            case 1: reconstruct<1, true>(row, prev, bytes); break;
            case 2: reconstruct<2, true>(row, prev, bytes); break;
            case 3: reconstruct<3, true>(row, prev, bytes); break;
            default: reconstruct_paeth_below_first_row(row, prev, bytes); break;
        }
    } else {
        switch (type) {
            case 1: reconstruct<1, false>(row, prev, bytes); break;
            case 2: reconstruct<2, false>(row, prev, bytes); break;
            case 3: reconstruct<3, false>(row, prev, bytes); break;
            // Paeth in the first row: b = c = 0, so pa = 0 and the predictor is always a (Sub).
            default: reconstruct<1, false>(row, prev, bytes); break;
        }
    }
    return STATUS_OK;
}
