#include "inflate/reference_huffman.h"

#include "checked/context_block.h"

// bit_limit never exceeds 8 * (area size - 4), so the load always lies inside zlib_buffer.
uint64_t load_window(Ctx& c) {
    const int64_t pos = c.cb.bit_pos;
    const uint64_t word = c.to_unsigned(c.get32(c.cb.zlib_buffer, pos / 8));
    return c.shr(word, pos % 8);
}

int64_t read_bits(Ctx& c, int64_t n) {
    ContextBlock& cb = c.cb;
    if (c.add(cb.bit_pos, n) > cb.bit_limit) return -1;
    const uint64_t window = load_window(c);
    cb.bit_pos = c.add(cb.bit_pos, n);
    return c.to_signed(window) & c.sub(c.shl(1, n), 1);
}

// Bit-serial canonical decoding: code holds the bits read so far minus the first code of the
// current length, so a code of length L is the symbol at huff_first + code when code < count.
int64_t decode_symbol(Ctx& c, int64_t table) {
    ContextBlock& cb = c.cb;
    uint64_t window = load_window(c);
    int64_t code = 0;
    for (int64_t len = 1; len <= MAX_CODE_BITS; ++len) {
        if (c.add(cb.bit_pos, len) > cb.bit_limit) return -1;
        code = c.add(c.mul(2, code), c.to_signed(window & 1));
        const int64_t count = c.at(cb.huff_count, c.add(table, len));
        if (code < count) {
            cb.bit_pos = c.add(cb.bit_pos, len);
            return c.at(cb.huff_symbols, c.add(c.at(cb.huff_first, c.add(table, len)), code));
        }
        code = c.sub(code, count);
        window = c.shr(window, 1);
    }
    return -1;
}
