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
    // Some entry holds two literals exactly when the shortest literal code, taken twice, fits
    // the root: any pair fits no better than that one.
    int64_t shortest = MAX_CODE_BITS + 1;
    for (int64_t sym = 0; sym < 256; ++sym) {
        const int64_t n = lit_lengths[sym];
        if (n != 0 && n < shortest) shortest = n;
    }
    return 2 * shortest <= root_bits;
}
