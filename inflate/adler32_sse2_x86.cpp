// Adler-32 sums 32 bytes a step in SSE2 registers, the x86-64 baseline. The arithmetic is exact,
// so the unreduced sums are those of the portable form, bit for bit.
#include "inflate/adler32.h"

#if defined(__x86_64__)
#include <emmintrin.h>

namespace {
// 32-byte steps a block may take before its 16-bit column sums could leave the signed range
// that pmaddwd reads (each column gains at most 255 a step), and before the 32-bit prefix lane
// could overflow (it gains at most the block's byte sum so far, 16 * 255 k, at step k).
constexpr int64_t VECTOR_BLOCK_STEPS = 128;
static_assert(255 * VECTOR_BLOCK_STEPS < (1 << 15), "column sums stay below 2^15");
static_assert(16 * 255 * VECTOR_BLOCK_STEPS * (VECTOR_BLOCK_STEPS + 1) / 2 < (int64_t{1} << 32),
              "the prefix lanes fit 32 bits");

uint64_t lane_sum(__m128i v) {  // the four 32-bit lanes, added in 64 bits
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
    return uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
}
}  // namespace

// A block of k 32-byte steps, entered with sums S1, S2, adds to s2
//   32 k S1 + 32 P + sum over positions i of (32 - i) col_i,
// where P sums, over the steps, the block's byte sum before each step, and col_i is the sum of
// the bytes at position i of the steps. The vector keeps the byte sum (psadbw), P, and the
// columns in 16-bit lanes; the weights are applied once a block (pmaddwd).
AdlerSums adler32_update_sse2(AdlerSums sums, const uint8_t* data, int64_t n) {
    uint64_t s1 = sums.s1, s2 = sums.s2;
    const __m128i zero = _mm_setzero_si128();
    const __m128i w0 = _mm_set_epi16(25, 26, 27, 28, 29, 30, 31, 32);  // positions 0..7
    const __m128i w1 = _mm_set_epi16(17, 18, 19, 20, 21, 22, 23, 24);
    const __m128i w2 = _mm_set_epi16(9, 10, 11, 12, 13, 14, 15, 16);
    const __m128i w3 = _mm_set_epi16(1, 2, 3, 4, 5, 6, 7, 8);
    int64_t i = 0;
    while (n - i >= 32) {
        int64_t steps = (n - i) / 32;
        if (steps > VECTOR_BLOCK_STEPS) steps = VECTOR_BLOCK_STEPS;
        __m128i byte_sum = zero, prefix = zero, c0 = zero, c1 = zero, c2 = zero, c3 = zero;
        for (int64_t k = 0; k < steps; ++k, i += 32) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16));
            prefix = _mm_add_epi32(prefix, byte_sum);
            byte_sum = _mm_add_epi32(byte_sum, _mm_add_epi32(_mm_sad_epu8(a, zero), _mm_sad_epu8(b, zero)));
            c0 = _mm_add_epi16(c0, _mm_unpacklo_epi8(a, zero));
            c1 = _mm_add_epi16(c1, _mm_unpackhi_epi8(a, zero));
            c2 = _mm_add_epi16(c2, _mm_unpacklo_epi8(b, zero));
            c3 = _mm_add_epi16(c3, _mm_unpackhi_epi8(b, zero));
        }
        const __m128i weighted = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(c0, w0), _mm_madd_epi16(c1, w1)),
                                               _mm_add_epi32(_mm_madd_epi16(c2, w2), _mm_madd_epi16(c3, w3)));
        s2 += static_cast<uint64_t>(steps) * 32 * s1 + 32 * lane_sum(prefix) + lane_sum(weighted);
        s1 += lane_sum(byte_sum);
    }
    for (; i < n; ++i) {
        s1 += data[i];
        s2 += s1;
    }
    return {s1, s2};
}

#endif
