#include "inflate/adler32.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Four bytes a step: s2 gains 4 s1 + 4 b0 + 3 b1 + 2 b2 + b3, s1 gains their sum.
AdlerSums adler32_sums_portable(const uint8_t* data, int64_t n) {
    uint64_t s1 = 1, s2 = 0;
    int64_t i = 0;
    for (; n - i >= 4; i += 4) {
        const uint64_t b0 = data[i], b1 = data[i + 1], b2 = data[i + 2], b3 = data[i + 3];
        s2 += 4 * s1 + 4 * b0 + 3 * b1 + 2 * b2 + b3;
        s1 += b0 + b1 + b2 + b3;
    }
    for (; i < n; ++i) {
        s1 += data[i];
        s2 += s1;
    }
    return {s1, s2};
}

#if defined(__SSE2__)
namespace {
// Bytes a vector block may cover before its 32-bit lanes are folded into the 64-bit sums. Over
// k 16-byte steps a lane of the running byte sum reaches 8 * 255 k and the lane of its prefix
// sums 8 * 255 k (k + 1) / 2, which stays below 2^32 for k up to 2048.
constexpr int64_t VECTOR_BLOCK_STEPS = 2048;
static_assert(8 * 255 * VECTOR_BLOCK_STEPS * (VECTOR_BLOCK_STEPS + 1) / 2 < (int64_t{1} << 32),
              "prefix-sum lanes stay below 2^32 within a block");

uint64_t lane_sum(__m128i v) {  // the four 32-bit lanes, added in 64 bits
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
    return uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
}
}  // namespace

// Per 16-byte step x with the running byte sum B before it: s1 += sum x, and s2 += 16 B' +
// sum (16 - j) x_j, where B' is s1 before the step. The vector keeps sum x (psadbw), the sum of
// the B's (prefix), and the weighted sums (pmaddwd) in 32-bit lanes, folded once per block.
AdlerSums adler32_sums_sse2(const uint8_t* data, int64_t n) {
    uint64_t s1 = 1, s2 = 0;
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights_lo = _mm_set_epi16(9, 10, 11, 12, 13, 14, 15, 16);
    const __m128i weights_hi = _mm_set_epi16(1, 2, 3, 4, 5, 6, 7, 8);
    int64_t i = 0;
    while (n - i >= 16) {
        int64_t steps = (n - i) / 16;
        if (steps > VECTOR_BLOCK_STEPS) steps = VECTOR_BLOCK_STEPS;
        __m128i byte_sum = zero, prefix = zero, weighted = zero;
        for (int64_t k = 0; k < steps; ++k, i += 16) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            prefix = _mm_add_epi32(prefix, byte_sum);
            byte_sum = _mm_add_epi32(byte_sum, _mm_sad_epu8(x, zero));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(x, zero), weights_lo));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), weights_hi));
        }
        s2 += static_cast<uint64_t>(steps) * 16 * s1 + 16 * lane_sum(prefix) + lane_sum(weighted);
        s1 += lane_sum(byte_sum);
    }
    for (; i < n; ++i) {
        s1 += data[i];
        s2 += s1;
    }
    return {s1, s2};
}
#endif
