#include "inflate/reference_fast_table.h"

#include "inflate/reference_huffman.h"
#include "checked/context_block.h"

// Assigns canonical codes in the order decode_symbol walks them: by length, and within one
// length in huff_symbols order. A code of length L, read most significant bit first, fills
// every table index whose low L bits are that code reversed.
void build_fast_table(Ctx& c, int64_t table, FastTable& fast) {
    ContextBlock& cb = c.cb;
    __builtin_memset(fast.entry, 0, sizeof fast.entry);
    int64_t code = 0;
    for (int64_t len = 1; len <= FAST_BITS; ++len) {
        const int64_t count = c.at(cb.huff_count, c.add(table, len));
        const int64_t first = c.at(cb.huff_first, c.add(table, len));
        for (int64_t k = 0; k < count; ++k) {
            const int64_t symbol = c.at(cb.huff_symbols, c.add(first, k));
            int64_t reversed = 0;
            for (int64_t bit = 0; bit < len; ++bit) reversed |= ((code >> (len - 1 - bit)) & 1) << bit;
            const uint16_t value = static_cast<uint16_t>((len << FAST_SYMBOL_BITS) | symbol);
            for (int64_t index = reversed; index < (1 << FAST_BITS); index += int64_t{1} << len)
                fast.entry[index] = value;
            code = c.add(code, 1);
        }
        code = c.shl(code, 1);
    }
}

int64_t decode_symbol_fast(Ctx& c, int64_t table, const FastTable& fast) {
    ContextBlock& cb = c.cb;
    if (c.add(cb.bit_pos, MAX_CODE_BITS) <= cb.bit_limit) {
        const uint64_t window = load_window(c);
        const int64_t e = fast.entry[window & ((1u << FAST_BITS) - 1)];
        if (e != 0) {
            cb.bit_pos = c.add(cb.bit_pos, e >> FAST_SYMBOL_BITS);
            return e & FAST_SYMBOL_MASK;
        }
    }
    return decode_symbol(c, table);
}
