#include "inflate/literal_pairs.h"

void pair_literals(const LitLenDecodeTable& t, uint32_t* paired) {
    const int64_t root = t.root_bits;
    const int64_t size = int64_t{1} << root;
    for (int64_t i = 0; i < size; ++i) {
        const uint32_t first = t.entry[i];
        paired[i] = first;
        const uint32_t n = entry_length(first);
        if (!entry_is_literal(first) || n >= root) continue;
        // The root_bits - n index bits after the first code, with zeros above them: the entry
        // there is the second code's when its code is no longer than those known bits.
        const uint32_t second = t.entry[i >> n];
        if (entry_is_literal(second) && n + entry_length(second) <= root)
            paired[i] = literal_pair_entry(first, second);
    }
}
