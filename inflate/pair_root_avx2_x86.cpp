// The pair root eight entries a step, for processors with AVX2 (found at run time; the rest of
// the module is built for the x86-64 baseline). Each lane does what the portable form does for
// its entry, so the two give the same entries.
#include "inflate/pair_root.h"

#if defined(__x86_64__)
#include <immintrin.h>

__attribute__((target("avx2"))) void build_pair_root_avx2(const uint32_t* root, int64_t root_bits, uint32_t* pairs) {
    if (root_bits < 3) return build_pair_root_portable(root, root_bits, pairs);
    const int64_t n = int64_t{1} << root_bits;  // a multiple of 8: root_bits >= 3
    const __m256i kind = _mm256_set1_epi32(static_cast<int>(((1u << ENTRY_KIND_BITS) - 1) << ENTRY_KIND_SHIFT));
    const __m256i length = _mm256_set1_epi32((1 << ENTRY_LENGTH_BITS) - 1);
    const __m256i value = _mm256_set1_epi32(static_cast<int>(~0u << ENTRY_VALUE_SHIFT));
    const __m256i one = _mm256_set1_epi32(static_cast<int>(1u << ENTRY_CODE_SHIFT));
    const __m256i two = _mm256_set1_epi32(static_cast<int>(2u << ENTRY_CODE_SHIFT));
    // A pair's codes fit when their bits are fewer than root_bits + 1.
    const __m256i room = _mm256_set1_epi32(static_cast<int>(root_bits) + 1);
    const __m256i zero = _mm256_setzero_si256();
    __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i step = _mm256_set1_epi32(8);
    for (int64_t i = 0; i < n; i += 8) {
        const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(root + i));
        const __m256i first_bits = _mm256_and_si256(e, length);
        // Every lane's index stays inside the root: shifting only makes it smaller.
        const __m256i next =
            _mm256_i32gather_epi32(reinterpret_cast<const int*>(root), _mm256_srlv_epi32(index, first_bits), 4);
        const __m256i both_bits = _mm256_add_epi32(first_bits, _mm256_and_si256(next, length));
        const __m256i first_literal = _mm256_cmpeq_epi32(_mm256_and_si256(e, kind), zero);
        const __m256i next_literal = _mm256_cmpeq_epi32(_mm256_and_si256(next, kind), zero);
        const __m256i fits = _mm256_cmpgt_epi32(room, both_bits);
        const __m256i pair = _mm256_and_si256(next_literal, fits);
        // First byte in the value's low byte, the second (a literal's value is below 256)
        // shifted above it.
        const __m256i first_value = _mm256_and_si256(e, value);
        const __m256i single = _mm256_or_si256(_mm256_or_si256(first_value, one), first_bits);
        const __m256i doubled = _mm256_or_si256(
            _mm256_or_si256(first_value, _mm256_slli_epi32(_mm256_and_si256(next, value), 8)),
            _mm256_or_si256(two, both_bits));
        const __m256i literal = _mm256_blendv_epi8(single, doubled, pair);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pairs + i), _mm256_blendv_epi8(e, literal, first_literal));
        index = _mm256_add_epi32(index, step);
    }
}
#endif
