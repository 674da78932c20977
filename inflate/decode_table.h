// Lookup tables of the table-driven decoder. One lookup on the next root_bits input bits gives a
// whole decoding step: a literal, a length base with its extra-bit count, end of block, a
// distance base with its extra-bit count, or a link to a second-level table for codes longer
// than root_bits. The builder accepts and refuses exactly what build_huffman_table does, with
// the same reasons, and costs one pass over the declared lengths plus one store per entry.
#pragma once

#include "checked/checked.h"
#include "inflate/deflate_constants.h"

// An entry, 32 bits: | value (16) | kind (4) | code length (4) | bits (8) |. `bits` is what the
// entry consumes: the code's length, and for a length or distance also its extra bits, so that
// one shift takes both; the extra-bit count is bits - code length. The code length sits where
// a shift by entry >> 8 finds it in its low 6 bits: the kinds that the hot loop shifts by it
// (lengths, distances) have the two low kind bits clear. A link's `bits` is the root's index
// bits and its code-length field the second-level table's index bits.
constexpr uint32_t ENTRY_LENGTH_BITS = 8;
constexpr uint32_t ENTRY_CODE_SHIFT = 8;
constexpr uint32_t ENTRY_CODE_BITS = 4;
constexpr uint32_t ENTRY_KIND_SHIFT = 12;
constexpr uint32_t ENTRY_KIND_BITS = 4;
constexpr uint32_t ENTRY_VALUE_SHIFT = 16;
constexpr uint32_t ENTRY_VALUE_BITS = 16;
static_assert(ENTRY_LENGTH_BITS == ENTRY_CODE_SHIFT && ENTRY_CODE_SHIFT + ENTRY_CODE_BITS == ENTRY_KIND_SHIFT &&
              ENTRY_KIND_SHIFT + ENTRY_KIND_BITS == ENTRY_VALUE_SHIFT && ENTRY_VALUE_SHIFT + ENTRY_VALUE_BITS == 32,
              "the fields tile the entry");
static_assert(MAX_CODE_BITS + MAX_DIST_EXTRA_BITS < (1 << ENTRY_LENGTH_BITS) && MAX_CODE_BITS < (1 << ENTRY_CODE_BITS),
              "a code with its extra bits, code lengths and second-level index bits (fewer than a "
              "longest code's) fit their fields");
static_assert(MAX_MATCH < (1 << ENTRY_VALUE_BITS) && MAX_DISTANCE <= (1 << ENTRY_VALUE_BITS),
              "length and distance bases fit the value field");

enum EntryKind : uint32_t {
    ENTRY_LITERAL = 0,   // value: the byte (or, in the code-length code, the symbol 0..18)
    ENTRY_END = 1,       // end of block
    ENTRY_LINK = 2,      // value: offset of the second-level table
    ENTRY_NO_CODE = 3,   // no code starts with these bits, or distance symbol 30 / 31
    ENTRY_LENGTH = 4,    // value: length base
    ENTRY_BAD_LENGTH = 5,  // literal/length symbol 286 or 287
    ENTRY_DISTANCE = 8,  // value: distance base
};
static_assert(ENTRY_DISTANCE < (1u << ENTRY_KIND_BITS));
static_assert((ENTRY_LENGTH & 3) == 0 && (ENTRY_DISTANCE & 3) == 0 && ENTRY_KIND_SHIFT - ENTRY_CODE_SHIFT + 2 == 6,
              "a length's or distance's entry >> 8 has its code length in the low 6 bits");

// `extra` is the extra-bit count (for a link: the second-level index bits), `length` the bits
// the entry consumes.
constexpr uint32_t make_entry(uint32_t kind, uint32_t value, uint32_t extra, uint32_t length) {
    const uint32_t code_field = kind == ENTRY_LINK ? extra : length - extra;
    return value << ENTRY_VALUE_SHIFT | kind << ENTRY_KIND_SHIFT | code_field << ENTRY_CODE_SHIFT | length;
}
constexpr uint32_t entry_length(uint32_t e) { return e & ((1u << ENTRY_LENGTH_BITS) - 1); }
constexpr uint32_t entry_kind(uint32_t e) { return (e >> ENTRY_KIND_SHIFT) & ((1u << ENTRY_KIND_BITS) - 1); }
constexpr uint32_t entry_value(uint32_t e) { return e >> ENTRY_VALUE_SHIFT; }
// The code's own length, for every kind but a link.
constexpr uint32_t entry_code_length(uint32_t e) { return (e >> ENTRY_CODE_SHIFT) & ((1u << ENTRY_CODE_BITS) - 1); }
// The extra-bit count, for every kind but a link.
constexpr uint32_t entry_extra(uint32_t e) { return entry_length(e) - entry_code_length(e); }
// A link's second-level index bits.
constexpr uint32_t entry_link_bits(uint32_t e) { return entry_code_length(e); }
constexpr bool entry_has_kind(uint32_t e, EntryKind kind) {
    return (e & (((1u << ENTRY_KIND_BITS) - 1) << ENTRY_KIND_SHIFT)) == static_cast<uint32_t>(kind) << ENTRY_KIND_SHIFT;
}
constexpr bool entry_is_literal(uint32_t e) { return (e & (((1u << ENTRY_KIND_BITS) - 1) << ENTRY_KIND_SHIFT)) == 0; }

// One-instruction kind tests for the hot loop, each valid on the kinds its table can hold: a
// literal/length table holds literals, lengths, end of block, links, no-code and bad-length
// entries; a distance table distances, links and no-code entries.
constexpr uint32_t LITLEN_NOT_LENGTH_BITS = 0xBu << ENTRY_KIND_SHIFT;
constexpr uint32_t DIST_NOT_DISTANCE_BITS = 0x7u << ENTRY_KIND_SHIFT;
// For a literal/length entry that is not a literal.
constexpr bool litlen_entry_is_length(uint32_t e) { return (e & LITLEN_NOT_LENGTH_BITS) == 0; }
constexpr bool dist_entry_is_distance(uint32_t e) { return (e & DIST_NOT_DISTANCE_BITS) == 0; }
static_assert(litlen_entry_is_length(make_entry(ENTRY_LENGTH, 0, 0, 0)) &&
                  !litlen_entry_is_length(make_entry(ENTRY_END, 0, 0, 0)) &&
                  !litlen_entry_is_length(make_entry(ENTRY_LINK, 0, 0, 0)) &&
                  !litlen_entry_is_length(make_entry(ENTRY_NO_CODE, 0, 0, 0)) &&
                  !litlen_entry_is_length(make_entry(ENTRY_BAD_LENGTH, 0, 0, 0)),
              "the length test tells lengths from every other non-literal kind");
static_assert(dist_entry_is_distance(make_entry(ENTRY_DISTANCE, 0, 0, 0)) &&
                  !dist_entry_is_distance(make_entry(ENTRY_LINK, 0, 0, 0)) &&
                  !dist_entry_is_distance(make_entry(ENTRY_NO_CODE, 0, 0, 0)),
              "the distance test tells distances from the other kinds of a distance table");
// An entry's bit count fits 6 bits, the part of a shift count that x86-64 and AArch64 use.
static_assert(MAX_CODE_BITS + MAX_DIST_EXTRA_BITS < 64);

// Root index bits. A code with longer codes than this uses second-level tables; a code whose
// longest code is shorter gets a root of just that many bits, so small codes build small tables.
constexpr int64_t LITLEN_ROOT_BITS = 11;
constexpr int64_t DIST_ROOT_BITS = 8;
constexpr int64_t CODE_LENGTH_ROOT_BITS = MAX_CODE_LENGTH_CODE_BITS;
// A code of few symbols gets a root of at most max(this, log2 of 16 entries a symbol) bits;
// the tables' sizes below hold for every root from here to the largest.
constexpr int64_t MIN_LIMITED_ROOT_BITS = 8;
// Entries a table may need, root and second level together, for the worst complete code: the
// counts of zlib's `enough` program for 288 symbols / 11 root bits / 15 bits (2342) and 32
// symbols / 8 root bits / 15 bits (402). The builder traps before it would pass them.
constexpr int64_t LITLEN_TABLE_ENTRIES = 2342;
constexpr int64_t DIST_TABLE_ENTRIES = 402;
constexpr int64_t CODE_LENGTH_TABLE_ENTRIES = int64_t{1} << CODE_LENGTH_ROOT_BITS;

enum class Alphabet { code_length, litlen, distance };

constexpr uint32_t symbol_entry(Alphabet alphabet, int64_t symbol, int64_t length) {
    const uint32_t len = static_cast<uint32_t>(length);
    const uint32_t sym = static_cast<uint32_t>(symbol);
    if (alphabet == Alphabet::code_length) return make_entry(ENTRY_LITERAL, sym, 0, len);
    if (alphabet == Alphabet::distance) {
        if (symbol >= VALID_DIST_SYMBOLS) return make_entry(ENTRY_NO_CODE, 0, 0, len);
        return make_entry(ENTRY_DISTANCE, DIST_BASE[sym], DIST_EXTRA[sym], len + DIST_EXTRA[sym]);
    }
    if (symbol < END_OF_BLOCK) return make_entry(ENTRY_LITERAL, sym, 0, len);
    if (symbol == END_OF_BLOCK) return make_entry(ENTRY_END, 0, 0, len);
    if (symbol >= MAX_DYNAMIC_LITLEN) return make_entry(ENTRY_BAD_LENGTH, 0, 0, len);
    const uint32_t index = sym - static_cast<uint32_t>(FIRST_LENGTH_SYMBOL);
    return make_entry(ENTRY_LENGTH, LENGTH_BASE[index], LENGTH_EXTRA[index], len + LENGTH_EXTRA[index]);
}

// The next canonical code of `len` bits, both held bit-reversed (the input's bit order): the
// code's least significant bit is bit len - 1. Wraps to 0 after the last code. The fixed tables
// below are made with it at compile time; the builder counts codes up unreversed and looks up
// each one's reversal instead. The carry of the increment runs from bit len - 1 down through
// the ones: the highest zero bit of the code's len bits becomes one and the ones above it zero.
constexpr int64_t next_reversed_code(int64_t code, int64_t len) {
    const uint64_t zeros = ~static_cast<uint64_t>(code) & ((uint64_t{1} << len) - 1);
    if (zeros == 0) return 0;
    const int64_t bit = int64_t{1} << (63 - __builtin_clzll(zeros));
    return (code & (bit - 1)) | bit;
}


template <int64_t N>
struct DecodeTable {
    uint32_t entry[N];
    int64_t root_bits;
    // The root a RootWidth::widest build of the same lengths has: the longest code's bits, at
    // most max_root.
    int64_t widest_root_bits;
};
using LitLenDecodeTable = DecodeTable<LITLEN_TABLE_ENTRIES>;
using DistDecodeTable = DecodeTable<DIST_TABLE_ENTRIES>;
using CodeLengthDecodeTable = DecodeTable<CODE_LENGTH_TABLE_ENTRIES>;

// How many index bits the root gets. `fitted`: for a code of few symbols, fewer than its longest
// code needs (see the builder), so that a flood of small blocks pays a small fill for each.
// `widest`: the longest code's, up to max_root, so that every code that short is found in one
// lookup; for a block that has proved long enough to repay a second build.
enum class RootWidth { fitted, widest };

// Builds from lengths[0, count). Accepts what build_huffman_table(table, ., count,
// require_complete) accepts, where a distance alphabet plays DIST_TABLE and the others
// LITLEN_TABLE; 0, or 64 with the same reason. Runs the request's form (Ctx::kernels).
inline int64_t build_decode_table(Ctx& c, const uint8_t* lengths, int64_t count, Alphabet alphabet,
                                  int64_t require_complete, uint32_t* entries, int64_t capacity, int64_t max_root,
                                  RootWidth width, int64_t& root_bits, int64_t& widest_root_bits) {
    return c.kernels.build_decode_table(c, lengths, count, alphabet, require_complete, entries, capacity, max_root,
                                        width, root_bits, widest_root_bits);
}
// The forms, in the shape of the kernel table's entry (checked/kernel_table.h), among which
// pipeline/kernels.cpp chooses; all build the same entries. Portable; on x86-64 with SSE2 (16
// lengths compared at once in the canonical order's search), and with that and AVX2 (tables
// doubled 32 bytes a move).
int64_t build_decode_table_portable(Ctx& c, const uint8_t* lengths, int64_t count, Alphabet alphabet,
                                    int64_t require_complete, uint32_t* entries, int64_t capacity, int64_t max_root,
                                    RootWidth width, int64_t& root_bits, int64_t& widest_root_bits);
int64_t build_decode_table_sse2(Ctx& c, const uint8_t* lengths, int64_t count, Alphabet alphabet,
                                int64_t require_complete, uint32_t* entries, int64_t capacity, int64_t max_root,
                                RootWidth width, int64_t& root_bits, int64_t& widest_root_bits);
int64_t build_decode_table_avx2(Ctx& c, const uint8_t* lengths, int64_t count, Alphabet alphabet,
                                int64_t require_complete, uint32_t* entries, int64_t capacity, int64_t max_root,
                                RootWidth width, int64_t& root_bits, int64_t& widest_root_bits);

template <int64_t N>
int64_t build_decode_table(Ctx& c, const uint8_t* lengths, int64_t count, Alphabet alphabet,
                           int64_t require_complete, DecodeTable<N>& table, int64_t max_root,
                           RootWidth width = RootWidth::fitted) {
    return build_decode_table(c, lengths, count, alphabet, require_complete, table.entry, N, max_root, width,
                              table.root_bits, table.widest_root_bits);
}

// A block's two tables, side by side: the fast loop finds the distance entries at a fixed
// offset from the literal/length entries, so one register addresses both.
struct BlockDecodeTables {
    LitLenDecodeTable lit;
    DistDecodeTable dist;
};
// Where the distance entries start, counted in entries from the first literal/length entry.
constexpr int64_t DIST_ENTRIES_OFFSET = static_cast<int64_t>(
    (__builtin_offsetof(BlockDecodeTables, dist.entry) - __builtin_offsetof(BlockDecodeTables, lit.entry)) /
    sizeof(uint32_t));
static_assert((__builtin_offsetof(BlockDecodeTables, dist.entry) - __builtin_offsetof(BlockDecodeTables, lit.entry)) %
                      sizeof(uint32_t) == 0,
              "the distance entries lie a whole number of entries on");

// The fixed code of RFC 1951, 3.2.6, as tables made at compile time by the same root-table
// construction as build_decode_table (its longest codes, 9 and 5 bits, fit the roots, so there
// are no second-level tables). Every fixed block decodes through them, so a request of many
// small streams builds no table per stream; a unit test holds them equal to the builder's.
using FixedDecodeTables = BlockDecodeTables;

constexpr int64_t fixed_code_length(Alphabet alphabet, int64_t symbol) {
    if (alphabet == Alphabet::distance) return 5;
    return symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
}

template <int64_t N>
constexpr void fill_fixed_table(Alphabet alphabet, int64_t count, int64_t root, DecodeTable<N>& table) {
    table.root_bits = table.widest_root_bits = root;
    int64_t code = 0, size = 2;
    for (int64_t len = 1; len <= root; ++len) {
        if (len > 1) {
            for (int64_t i = 0; i < size; ++i) table.entry[size + i] = table.entry[i];
            size *= 2;
        }
        // Canonical order within a length is by symbol.
        for (int64_t symbol = 0; symbol < count; ++symbol) {
            if (fixed_code_length(alphabet, symbol) != len) continue;
            table.entry[code] = symbol_entry(alphabet, symbol, len);
            code = next_reversed_code(code, len);
        }
    }
}

constexpr FixedDecodeTables make_fixed_tables() {
    FixedDecodeTables t{};
    fill_fixed_table(Alphabet::litlen, LITLEN_SYMBOLS, 9, t.lit);
    fill_fixed_table(Alphabet::distance, DIST_SYMBOLS, 5, t.dist);
    return t;
}

inline constexpr FixedDecodeTables FIXED_DECODE_TABLES = make_fixed_tables();
static_assert(9 <= LITLEN_ROOT_BITS && 5 <= DIST_ROOT_BITS, "the fixed code needs no second level");
