// Adler-32 sums 128 bytes a step in 512-bit registers, for processors with AVX-512 F, BW and its
// dot-product instruction (VNNI), found at run time, where the 512-bit forms pay. vpdpbusd forms
// each 64 bytes' weighted sum in one instruction where the AVX2 form takes three, and the wide
// registers halve the instructions a byte. The arithmetic is exact, so the unreduced sums are
// those of the portable form, bit for bit.
#include "inflate/adler32.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace {
// A block of k steps, each two 64-byte halves, entered with sums S1, S2, adds to s2
//   128 k S1 + 64 P + sum over the block's bytes of (64 - position in its half) byte,
// where P sums, over the halves, the block's byte sum before each half. The byte sum and P are
// kept in 64-bit lanes (vpsadbw gives 64-bit lanes); the weighted sums are kept in 32-bit lanes,
// one accumulator for the first halves and one for the second, so that no dot product waits on
// the one before it in the same step.
constexpr int64_t AVX512_STEP_BYTES = 128;
constexpr int64_t AVX512_BLOCK_STEPS = 512;
// vpdpbusd adds four products of an unsigned byte and a signed weight (at most 64) into a
// 32-bit lane, which wraps rather than saturates; each accumulator's lane gains at most
// 255 (64 + 63 + 62 + 61) a step, and stays below 2^31.
static_assert(255 * (64 + 63 + 62 + 61) * AVX512_BLOCK_STEPS < (int64_t{1} << 31), "the weighted lanes fit 31 bits");
// A 64-bit lane of the byte sum gains at most 2 * 8 * 255 a step, P at most twice that times the
// steps so far: both stay far below 2^63.
static_assert(2 * 16 * 255 * AVX512_BLOCK_STEPS * (AVX512_BLOCK_STEPS + 1) < (int64_t{1} << 62),
              "the prefix lanes fit 64 bits");

// GCC 12's 512-bit shift, unpack and reduction intrinsics warn about their own undefined
// operands; these lane operations are written as plain vector arithmetic instead.
typedef uint64_t Lanes64 __attribute__((vector_size(64)));

// The eight 64-bit lanes added.
__attribute__((target("avx512f"))) uint64_t lane_sum_64(__m512i v) {
    const Lanes64 lanes = reinterpret_cast<Lanes64>(v);
    uint64_t sum = 0;
    for (int k = 0; k < 8; ++k) sum += lanes[k];
    return sum;
}
// The sixteen 32-bit lanes of both accumulators, each read unsigned and added in 64 bits.
__attribute__((target("avx512f"))) uint64_t lane_sum_32(__m512i a, __m512i b) {
    const Lanes64 x = reinterpret_cast<Lanes64>(a), y = reinterpret_cast<Lanes64>(b);
    const Lanes64 low = Lanes64{} + 0xFFFFFFFFu;
    return lane_sum_64(reinterpret_cast<__m512i>((x & low) + (x >> 32) + (y & low) + (y >> 32)));
}
}  // namespace

__attribute__((target("avx2,avx512f,avx512bw,avx512vnni"))) AdlerSums adler32_update_avx512(AdlerSums sums,
                                                                                                 const uint8_t* data,
                                                                                                 int64_t n) {
    uint64_t s1 = sums.s1, s2 = sums.s2;
    const __m512i zero = _mm512_setzero_si512();
    // Each half's weights, 64 for its first byte down to 1 for its last (memory order).
    const __m512i weights = _mm512_set_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,  //
                                            17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,  //
                                            33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48,  //
                                            49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64);
    int64_t i = 0;
    while (n - i >= AVX512_STEP_BYTES) {
        int64_t steps = (n - i) / AVX512_STEP_BYTES;
        if (steps > AVX512_BLOCK_STEPS) steps = AVX512_BLOCK_STEPS;
        __m512i byte_sum = zero, prefix = zero, weighted_first = zero, weighted_second = zero;
        for (int64_t k = 0; k < steps; ++k, i += AVX512_STEP_BYTES) {
            const __m512i a = _mm512_loadu_si512(data + i);
            const __m512i b = _mm512_loadu_si512(data + i + 64);
            const __m512i sum_a = _mm512_sad_epu8(a, zero);
            // Before the first half P gains the byte sum, before the second that plus sum_a.
            prefix = _mm512_add_epi64(prefix, _mm512_add_epi64(_mm512_add_epi64(byte_sum, byte_sum), sum_a));
            byte_sum = _mm512_add_epi64(byte_sum, _mm512_add_epi64(sum_a, _mm512_sad_epu8(b, zero)));
            weighted_first = _mm512_dpbusd_epi32(weighted_first, a, weights);
            weighted_second = _mm512_dpbusd_epi32(weighted_second, b, weights);
        }
        // Each term is a part of the block's exact gain of s2, which stays below 2^56 (adler32.h).
        s2 += static_cast<uint64_t>(steps) * AVX512_STEP_BYTES * s1 +
              64 * lane_sum_64(prefix) + lane_sum_32(weighted_first, weighted_second);
        s1 += lane_sum_64(byte_sum);
    }
    // Fewer than 128 bytes remain: the AVX2 form takes them (a 64-byte step, then SSE2's).
    return adler32_update_avx2({s1, s2}, data + i, n - i);
}
#endif
