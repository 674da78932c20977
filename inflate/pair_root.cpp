// The pair root's portable form and the test of whether a block gets one.
#include "inflate/pair_root.h"

void build_pair_root_portable(const uint32_t* root, int64_t root_bits, uint32_t* pairs) {
    const int64_t n = int64_t{1} << root_bits;
    const uint32_t bits = static_cast<uint32_t>(root_bits);
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t e = root[i];
        if (!entry_is_literal(e)) {
            pairs[i] = e;
            continue;
        }
        // The bits after the first code, in the low bits of the index: the second code is
        // whole there if it is no longer than what is left of the index.
        const uint32_t first_bits = entry_length(e);
        const uint32_t next = root[i >> first_bits];
        if (entry_is_literal(next) && first_bits + entry_length(next) <= bits)
            pairs[i] = pair_entry(entry_value(e) | entry_value(next) << 8, 2, first_bits + entry_length(next));
        else
            pairs[i] = pair_entry(entry_value(e), 1, first_bits);
    }
}

bool pairs_pay(const uint8_t* lit_lengths, int64_t root_bits, int64_t input_bytes, int64_t output_bytes) {
    if (8 * input_bytes < output_bytes) return false;
    // Counts by length, 8 lengths a word: words of 8 literals without codes (most of them, in
    // blocks of few literals) are passed over; the others go to two sets of counts, so that an
    // increment seldom waits on the one before it.
    int64_t counts[2][MAX_CODE_BITS + 1] = {};
    for (int64_t sym = 0; sym < 256; sym += 8) {
        uint64_t word;
        __builtin_memcpy(&word, lit_lengths + sym, 8);
        if (word == 0) continue;
        for (int64_t k = 0; k < 8; k += 2) {
            ++counts[0][lit_lengths[sym + k]];
            ++counts[1][lit_lengths[sym + k + 1]];
        }
    }
    int64_t count[MAX_CODE_BITS + 1];
    for (int64_t n = 0; n <= MAX_CODE_BITS; ++n) count[n] = counts[0][n] + counts[1][n];
    // A code of n bits is taken about once in 2^n symbols (what a Huffman code is built to
    // match), so an entry holds two literals about as often as the sum, over the lengths a and
    // b of two literal codes with a + b <= root_bits, of count[a] 2^-a count[b] 2^-b. In units
    // of 2^-2W, W the widest root's bits: space[n] is the code space, in units of 2^-W, of the
    // literals with codes of n bits or fewer.
    constexpr int64_t W = LITLEN_ROOT_BITS;
    int64_t space[W + 1] = {};
    for (int64_t n = 1; n <= W; ++n) space[n] = space[n - 1] + (count[n] << (W - n));
    int64_t pairs = 0;
    for (int64_t a = 1; a < root_bits; ++a) pairs += (count[a] << (W - a)) * space[root_bits - a];
    return PAIR_SHARE_DIVISOR * pairs >= int64_t{1} << (2 * W);
}
