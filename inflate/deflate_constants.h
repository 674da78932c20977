// The numbers of the DEFLATE format (RFC 1951) and of this decoder's limits, each with its
// source. Both decoders (the reference and the table-driven one) take them from here.
#pragma once

#include <stdint.h>

// Alphabets (RFC 1951, 3.2.5 and 3.2.7).
constexpr int64_t LITLEN_SYMBOLS = 288;       // literal/length symbols of the fixed code, 286 and 287 included
constexpr int64_t MAX_DYNAMIC_LITLEN = 286;   // HLIT is at most 286 (3.2.7)
constexpr int64_t MIN_DYNAMIC_LITLEN = 257;   // HLIT is at least 257: the end-of-block symbol always counts
constexpr int64_t DIST_SYMBOLS = 32;          // distance symbols of the fixed code, 30 and 31 included
constexpr int64_t VALID_DIST_SYMBOLS = 30;    // 30 and 31 never occur in valid data (3.2.6)
constexpr int64_t CODE_LENGTH_SYMBOLS = 19;   // the code-length alphabet (3.2.7)
constexpr int64_t END_OF_BLOCK = 256;
constexpr int64_t FIRST_LENGTH_SYMBOL = 257;
constexpr int64_t LENGTH_SYMBOLS = 29;        // 257..285 carry lengths (3.2.5)
constexpr int64_t MAX_CODE_BITS = 15;         // the longest Huffman code (3.2.7)
constexpr int64_t MAX_CODE_LENGTH_CODE_BITS = 7;  // code-length codes are sent in 3-bit fields
constexpr int64_t MIN_MATCH = 3;
constexpr int64_t MAX_MATCH = 258;
constexpr int64_t MAX_DISTANCE = 32768;       // the largest window, CINFO 7 (RFC 1950, 2.2)
constexpr int64_t MAX_LENGTH_EXTRA_BITS = 5;
constexpr int64_t MAX_DIST_EXTRA_BITS = 13;

// This decoder's limit on the blocks of one stream.
constexpr int64_t MAX_DEFLATE_BLOCKS = 65536;

// Base length and extra bits of length symbols 257..285 (RFC 1951, 3.2.5). Symbol 284 with
// extra value 31 would give 258; this decoder refuses it (258 is coded as 285).
inline constexpr uint16_t LENGTH_BASE[LENGTH_SYMBOLS] = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
    35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr uint8_t LENGTH_EXTRA[LENGTH_SYMBOLS] = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// Base distance and extra bits of distance symbols 0..29 (RFC 1951, 3.2.5).
inline constexpr uint16_t DIST_BASE[VALID_DIST_SYMBOLS] = {
    1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr uint8_t DIST_EXTRA[VALID_DIST_SYMBOLS] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

static_assert(FIRST_LENGTH_SYMBOL + LENGTH_SYMBOLS == MAX_DYNAMIC_LITLEN,
              "length symbols run from 257 to the last dynamic symbol, 285");
static_assert(END_OF_BLOCK + 1 == FIRST_LENGTH_SYMBOL && MIN_DYNAMIC_LITLEN == FIRST_LENGTH_SYMBOL);
static_assert(LITLEN_SYMBOLS == MAX_DYNAMIC_LITLEN + 2, "the fixed code adds 286 and 287");
static_assert(DIST_SYMBOLS == VALID_DIST_SYMBOLS + 2, "the fixed code adds distance symbols 30 and 31");
static_assert(LENGTH_BASE[LENGTH_SYMBOLS - 1] == MAX_MATCH && LENGTH_BASE[0] == MIN_MATCH);
static_assert(LENGTH_BASE[LENGTH_SYMBOLS - 2] + (1 << LENGTH_EXTRA[LENGTH_SYMBOLS - 2]) - 1 == MAX_MATCH,
              "284 with all extra bits set reaches 258, the one value refused");
static_assert(DIST_BASE[VALID_DIST_SYMBOLS - 1] + (1 << DIST_EXTRA[VALID_DIST_SYMBOLS - 1]) - 1 == MAX_DISTANCE);

// The tables hold the closed forms that the reference decoder computes symbol by symbol.
constexpr bool length_table_matches_formula() {
    for (int64_t i = 0; i < LENGTH_SYMBOLS - 1; ++i) {
        if (i < 8) {
            if (LENGTH_BASE[i] != i + 3 || LENGTH_EXTRA[i] != 0) return false;
        } else {
            const int64_t index = i - 8, e = 1 + index / 4;
            if (LENGTH_EXTRA[i] != e || LENGTH_BASE[i] != 3 + ((4 + index % 4) << e)) return false;
        }
        // Each symbol's range ends where the next one starts.
        if (LENGTH_BASE[i] + (1 << LENGTH_EXTRA[i]) != LENGTH_BASE[i + 1] && i + 1 < LENGTH_SYMBOLS - 1)
            return false;
    }
    return true;
}
constexpr bool dist_table_matches_formula() {
    for (int64_t s = 0; s < VALID_DIST_SYMBOLS; ++s) {
        if (s < 4) {
            if (DIST_BASE[s] != s + 1 || DIST_EXTRA[s] != 0) return false;
        } else {
            const int64_t e = s / 2 - 1;
            if (DIST_EXTRA[s] != e || DIST_BASE[s] != 1 + ((2 + s % 2) << e)) return false;
        }
        if (s + 1 < VALID_DIST_SYMBOLS && DIST_BASE[s] + (1 << DIST_EXTRA[s]) != DIST_BASE[s + 1]) return false;
    }
    return true;
}
static_assert(length_table_matches_formula(), "RFC 1951 length table");
static_assert(dist_table_matches_formula(), "RFC 1951 distance table");

// Order in which a dynamic header sends the code-length code's lengths (RFC 1951, 3.2.7).
inline constexpr uint8_t CODE_LENGTH_ORDER[CODE_LENGTH_SYMBOLS] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                                   11, 4, 12, 3, 13, 2, 14, 1, 15};
