// The reference decoder's bit reader over zlib_buffer and canonical Huffman tables (RFC 1951,
// section 3.2.2).
#pragma once

#include "checked/checked.h"
#include "inflate/deflate_constants.h"

constexpr int64_t LITLEN_TABLE = 0;
constexpr int64_t DIST_TABLE = 16;

// 32 input bits starting at bit_pos, bit_pos as bit 0. bit_limit keeps the 4-byte load inside
// zlib_buffer; after the shift at least 25 valid bits remain.
uint64_t load_window(Ctx& c);
// The next n bits (1..16), least significant first, or -1 when fewer remain before bit_limit.
int64_t read_bits(Ctx& c, int64_t n);
// The next symbol of the table at base `table`, or -1; consumes its bits only on success.
int64_t decode_symbol(Ctx& c, int64_t table);
// Builds a table from code_lengths[start, start + count); 0, or 64 for an unacceptable code.
int64_t build_huffman_table(Ctx& c, int64_t table, int64_t start, int64_t count,
                            int64_t require_complete);
int64_t build_fixed_tables(Ctx& c);
// The code-length symbol whose length comes i-th in a dynamic block header.
int64_t code_length_order(int64_t i);
