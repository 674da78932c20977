// Adler-32 sums 64 bytes a step in 256-bit registers, for processors with AVX2 (found at run
// time; the rest of the module is built for the x86-64 baseline). The arithmetic is exact, so
// the unreduced sums are those of the portable form, bit for bit.
#include "inflate/adler32.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace {
// A block of k 64-byte steps, entered with sums S1, S2, adds to s2
//   64 k S1 + 64 P + sum over the block's bytes of (64 - position in its step) byte,
// where P sums, over the steps, the block's byte sum before each step. The byte sum and P are
// kept in 64-bit lanes (vpsadbw gives 64-bit lanes); the weighted sum of each step is formed by
// vpmaddubsw (weights 64..1, pairs into 16 bits) and vpmaddwd (into 32 bits) and kept in 32-bit
// lanes, the one quantity that bounds the block.
constexpr int64_t AVX2_STEP_BYTES = 64;
constexpr int64_t AVX2_BLOCK_STEPS = 1024;
// vpmaddubsw adds two products into a signed 16-bit lane, saturating: the largest pair, the
// bytes at positions 0 and 1 with weights 64 and 63, stays below that.
static_assert(255 * (64 + 63) < (1 << 15), "vpmaddubsw never saturates");
// A 32-bit weighted lane gains, each step, the products of 4 bytes of the first and 4 of the
// second vector: at most 255 (64 + 63 + 62 + 61 + 32 + 31 + 30 + 29).
static_assert(255 * (64 + 63 + 62 + 61 + 32 + 31 + 30 + 29) * AVX2_BLOCK_STEPS < (int64_t{1} << 32),
              "the weighted lanes fit 32 bits");
// A 64-bit lane of the byte sum gains at most 2 * 8 * 255 a step, P at most that times the
// steps so far: both stay far below 2^63.
static_assert(16 * 255 * AVX2_BLOCK_STEPS * (AVX2_BLOCK_STEPS + 1) / 2 < (int64_t{1} << 62),
              "the prefix lanes fit 64 bits");

__attribute__((target("avx2"))) uint64_t lane_sum_64(__m256i v) {
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(half)) + static_cast<uint64_t>(_mm_extract_epi64(half, 1));
}
// The eight 32-bit lanes, each read unsigned and added in 64 bits.
__attribute__((target("avx2"))) uint64_t lane_sum_32(__m256i v) {
    const __m256i zero = _mm256_setzero_si256();
    return lane_sum_64(_mm256_add_epi64(_mm256_unpacklo_epi32(v, zero), _mm256_unpackhi_epi32(v, zero)));
}
}  // namespace

__attribute__((target("avx2"))) AdlerSums adler32_update_avx2(AdlerSums sums, const uint8_t* data, int64_t n) {
    uint64_t s1 = sums.s1, s2 = sums.s2;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi16(1);
    // Weights of the step's bytes 0..31 and 32..63 (memory order: the first byte weighs 64).
    const __m256i w_lo = _mm256_set_epi8(33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48,  //
                                         49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64);
    const __m256i w_hi = _mm256_set_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,  //
                                         17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32);
    int64_t i = 0;
    while (n - i >= AVX2_STEP_BYTES) {
        int64_t steps = (n - i) / AVX2_STEP_BYTES;
        if (steps > AVX2_BLOCK_STEPS) steps = AVX2_BLOCK_STEPS;
        __m256i byte_sum = zero, prefix = zero, weighted = zero;
        for (int64_t k = 0; k < steps; ++k, i += AVX2_STEP_BYTES) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + 32));
            prefix = _mm256_add_epi64(prefix, byte_sum);
            byte_sum = _mm256_add_epi64(byte_sum, _mm256_add_epi64(_mm256_sad_epu8(a, zero), _mm256_sad_epu8(b, zero)));
            const __m256i wa = _mm256_madd_epi16(_mm256_maddubs_epi16(a, w_lo), ones);
            const __m256i wb = _mm256_madd_epi16(_mm256_maddubs_epi16(b, w_hi), ones);
            weighted = _mm256_add_epi32(weighted, _mm256_add_epi32(wa, wb));
        }
        // Each term is a part of the block's exact gain of s2, which stays below 2^56 (adler32.h).
        s2 += static_cast<uint64_t>(steps) * AVX2_STEP_BYTES * s1 + AVX2_STEP_BYTES * lane_sum_64(prefix) +
              lane_sum_32(weighted);
        s1 += lane_sum_64(byte_sum);
    }
    // Fewer than 64 bytes remain: the SSE2 form takes them (a 32-byte step, then bytes).
    return adler32_update_sse2({s1, s2}, data + i, n - i);
}
#endif
