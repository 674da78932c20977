// The reference decoder's table-assisted symbol decoding. A lookup on the next FAST_BITS input bits
// gives the symbol and code length of every code of at most FAST_BITS bits; anything else (a longer
// code, a pattern that is no code, or fewer than 15 bits left before bit_limit) goes to the
// bit-serial decode_symbol. With 15 bits available the bit-serial decoder cannot run out of input,
// and a code found in the table is the one it would find, so the result and bit_pos are the same.
// The tables are locals of the block decoder, rebuilt from huff_count / huff_symbols.
#pragma once

#include "checked/checked.h"
#include "inflate/deflate_constants.h"

constexpr int64_t FAST_BITS = 10;
// An entry packs (code length << FAST_SYMBOL_BITS) | symbol; 0 means no code of at most
// FAST_BITS bits starts here (no code has length 0).
constexpr int64_t FAST_SYMBOL_BITS = 9;
constexpr int64_t FAST_SYMBOL_MASK = (int64_t{1} << FAST_SYMBOL_BITS) - 1;
static_assert(LITLEN_SYMBOLS - 1 <= FAST_SYMBOL_MASK, "every symbol fits in the symbol field");
static_assert((FAST_BITS << FAST_SYMBOL_BITS | FAST_SYMBOL_MASK) <= 0xFFFF, "an entry fits in 16 bits");

struct FastTable {
    // The entry for the code that the low FAST_BITS bits start with.
    uint16_t entry[1 << FAST_BITS];
};

void build_fast_table(Ctx& c, int64_t table, FastTable& fast);
int64_t decode_symbol_fast(Ctx& c, int64_t table, const FastTable& fast);
