/*
 * Turns the lengths in code_lengths into the tables decode_symbol walks: a count and a first
 * huff_symbols position for each code length, the symbols sorted by length and then by value. The
 * table base separates the counts of the two codes and start their symbols, while huff_next is
 * scratch that each build overwrites. Fixed blocks go through the same build once their lengths
 * are written.
 */
#include "inflate/reference_huffman.h"

#include "checked/context_block.h"

int64_t build_huffman_table(Ctx& c, int64_t table, int64_t start, int64_t count,
                            int64_t require_complete) {
    ContextBlock& cb = c.cb;
    for (int64_t len = 1; len <= MAX_CODE_BITS; ++len) c.at(cb.huff_count, c.add(table, len)) = 0;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t len = c.get8(cb.code_lengths, c.add(start, i));
        if (len != 0) {
            int64_t& slot = c.at(cb.huff_count, c.add(table, len));
            slot = c.add(slot, 1);
        }
    }

    // left: code patterns still free at the current length.
    int64_t left = 1;
    int64_t offset = start;
    for (int64_t len = 1; len <= MAX_CODE_BITS; ++len) {
        const int64_t n = c.at(cb.huff_count, c.add(table, len));
        // Each extra bit doubles the free patterns. The fixed literal code leaves 128 - 24 = 104
        // at length 7, 208 - 152 = 56 at 8 and 112 - 112 = 0 at 9: complete.
        left = c.sub(c.mul(2, left), n);
        if (left < 0) return c.reject(Reason::huffman_oversubscribed);
        c.at(cb.huff_first, c.add(table, len)) = offset;
        c.at(cb.huff_next, len) = offset;
        offset = c.add(offset, n);
    }

    if (left > 0) {
        // Incomplete: accepted only as an empty distance code or a single one-bit code, and
        // never where a complete code is required.
        if (require_complete != 0) return c.reject(Reason::huffman_incomplete);
        const int64_t coded = c.sub(offset, start);
        if (coded == 0) {
            if (table != DIST_TABLE) return c.reject(Reason::huffman_incomplete);
        } else if (coded != 1 || c.at(cb.huff_count, c.add(table, 1)) != 1) {
            return c.reject(Reason::huffman_incomplete);
        }
    }

    // Ascending i gives equal lengths their canonical order; i counts from start, so distance
    // symbols begin at 0.
    for (int64_t i = 0; i < count; ++i) {
        const int64_t len = c.get8(cb.code_lengths, c.add(start, i));
        if (len != 0) {
            int64_t& next = c.at(cb.huff_next, len);
            c.at(cb.huff_symbols, next) = i;
            next = c.add(next, 1);
        }
    }
    return STATUS_OK;
}

int64_t build_fixed_tables(Ctx& c) {
    ContextBlock& cb = c.cb;
    for (int64_t i = 0; i < 320; ++i) {
        int64_t len = 5;  // 288..319: the 32 distance codes
        if (i < 144) len = 8;
        else if (i < 256) len = 9;
        else if (i < 280) len = 7;
        else if (i < 288) len = 8;
        c.put8(cb.code_lengths, i, len);
    }
    if (build_huffman_table(c, LITLEN_TABLE, 0, 288, 0) != 0) return STATUS_REJECT;
    return build_huffman_table(c, DIST_TABLE, 288, 32, 0);
}

// 16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15 (RFC 1951, 3.2.7).
int64_t code_length_order(int64_t i) {
    if (i < 3) return 16 + i;
    if (i == 3) return 0;
    // From here odd i steps down from 8 and even i up: 5 gives 7, 6 gives 9, 18 gives 15.
    if (i % 2 == 1) return 8 - (i - 3) / 2;
    return 8 + (i - 4) / 2;
}
