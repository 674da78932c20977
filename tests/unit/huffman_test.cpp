// Bit reader, symbol decoding and the Huffman table builder's acceptance rules.
#include <gtest/gtest.h>

#include "inflate/reference_huffman.h"
#include "tests/support/module_harness.h"

namespace {

// Tests the bit reader, the table builder and the symbol decoder directly, without a whole
// compressed stream. set_lengths and set_bits write code lengths and input bits straight into the
// harness's block; a table is then built from the lengths, and decode_symbol reads from the
// current bit position. Tables must be built before decoding. Beside each result the tests check
// bit_pos, because a failed read or decode has to leave it where it was.
void set_lengths(ModuleHarness& h, int64_t start, const std::vector<int>& lengths) {
    for (size_t i = 0; i < lengths.size(); ++i) h.block().code_lengths[start + static_cast<int64_t>(i)] = static_cast<uint8_t>(lengths[i]);
}

// The limit may be smaller than the bytes given, which lets a test place bits behind the end of
// the input. The position returns to 0, so a test that starts elsewhere sets bit_pos after this
// call.
void set_bits(ModuleHarness& h, const std::vector<uint8_t>& bytes, int64_t limit_bits) {
    std::memcpy(h.block().zlib_buffer, bytes.data(), bytes.size());
    h.block().bit_pos = 0;
    h.block().bit_limit = limit_bits;
}

TEST(BitReader, ExactlyTheBitsLeft) {
    ModuleHarness h;
    set_bits(h, {0xB5, 0xFF}, 8);
    // Bits leave each byte from the low end: 0xB5 is 10110101, so the first three are 101 and the
    // other five 10110.
    EXPECT_EQ(read_bits(h.ctx(), 3), 0b101);
    EXPECT_EQ(read_bits(h.ctx(), 5), 0b10110);
    EXPECT_EQ(h.block().bit_pos, 8);  // exactly n bits left: read, bit_pos = bit_limit
    EXPECT_EQ(read_bits(h.ctx(), 1), -1);
    EXPECT_EQ(h.block().bit_pos, 8);
    set_bits(h, {0xFF, 0xFF, 0xFF}, 16);
    h.block().bit_pos = 1;
    EXPECT_EQ(read_bits(h.ctx(), 16), -1);  // 15 left
    EXPECT_EQ(h.block().bit_pos, 1);
    EXPECT_EQ(read_bits(h.ctx(), 15), 0x7FFF);
}

TEST(BitReader, BitsBeyondTheLimitNeverShow) {
    ModuleHarness h;
    // The bytes after the limit are all ones, so a reader that loads several bytes and forgets to
    // mask them would not return 1.
    set_bits(h, {0x01, 0xFF, 0xFF, 0xFF}, 8);
    EXPECT_EQ(read_bits(h.ctx(), 8), 1);
}

TEST(HuffmanBuild, AcceptanceRules) {
    // Over-subscription is refused whatever require_complete says. With that flag at 0, an
    // incomplete code passes only as a single length-1 symbol or as an empty distance code.
    // Lengths {1, 2} use 1/2 + 1/4 of the code space and leave one two-bit pattern without a
    // symbol, so they fail; {2, 1, 3, 3} add up to 1.
    struct Case {
        const char* name;
        int64_t table, count;
        std::vector<int> lengths;
        int64_t require_complete;
        int64_t result;
        Reason reason;
    } cases[] = {
        {"three length-1 codes", 0, 3, {1, 1, 1}, 0, 64, Reason::huffman_oversubscribed},
        {"over-subscribed even when completeness is required", 0, 3, {1, 1, 1}, 1, 64, Reason::huffman_oversubscribed},
        {"code-length code with one length-1 symbol", 0, 19, {1}, 1, 64, Reason::huffman_incomplete},
        {"code-length code with two length-1 symbols", 0, 19, {1, 1}, 1, 0, Reason::none},
        {"empty distance code", 16, 30, {}, 0, 0, Reason::none},
        {"empty literal/length code", 0, 257, {}, 0, 64, Reason::huffman_incomplete},
        {"single length-1 distance symbol", 16, 30, {0, 0, 1}, 0, 0, Reason::none},
        {"single length-2 distance symbol", 16, 30, {0, 0, 2}, 0, 64, Reason::huffman_incomplete},
        {"single length-1 literal/length symbol", 0, 257, {1}, 0, 0, Reason::none},
        {"two codes, one missing pattern", 16, 30, {1, 2}, 0, 64, Reason::huffman_incomplete},
        {"complete mixed lengths", 0, 4, {2, 1, 3, 3}, 1, 0, Reason::none},
    };
    for (const Case& k : cases) {
        ModuleHarness h;
        const int64_t start = k.table == 16 ? 257 : 0;
        // The rows list only the leading lengths, so the whole range is zeroed first and the
        // unlisted symbols get no code.
        set_lengths(h, start, std::vector<int>(static_cast<size_t>(k.count), 0));
        set_lengths(h, start, k.lengths);
        EXPECT_EQ(build_huffman_table(h.ctx(), k.table, start, k.count, k.require_complete), k.result) << k.name;
        EXPECT_EQ(h.reason(), k.reason) << k.name;
    }
}

TEST(HuffmanDecode, IncompleteCodes) {
    ModuleHarness h;
    // Empty distance code: every decode is -1 and consumes nothing.
    set_lengths(h, 257, std::vector<int>(30, 0));
    ASSERT_EQ(build_huffman_table(h.ctx(), DIST_TABLE, 257, 30, 0), 0);
    set_bits(h, {0x00, 0xFF, 0x55, 0xAA}, 32);
    EXPECT_EQ(decode_symbol(h.ctx(), DIST_TABLE), -1);
    // The first byte is all zeros and this one all ones, so neither bit value finds a symbol.
    h.block().bit_pos = 8;
    EXPECT_EQ(decode_symbol(h.ctx(), DIST_TABLE), -1);
    EXPECT_EQ(h.block().bit_pos, 8);

    // A single length-1 distance symbol (symbol 2): bit 0 decodes to it, bit 1 gives -1.
    set_lengths(h, 257, {0, 0, 1});
    ASSERT_EQ(build_huffman_table(h.ctx(), DIST_TABLE, 257, 30, 0), 0);
    // The low bit, 0, is read first and the 1 after it has no code.
    set_bits(h, {0b10}, 8);
    EXPECT_EQ(decode_symbol(h.ctx(), DIST_TABLE), 2);  // numbered within its alphabet
    EXPECT_EQ(h.block().bit_pos, 1);
    EXPECT_EQ(decode_symbol(h.ctx(), DIST_TABLE), -1);
    EXPECT_EQ(h.block().bit_pos, 1);
}

TEST(HuffmanDecode, InputEndsInsideACode) {
    ModuleHarness h;
    ASSERT_EQ(build_fixed_tables(h.ctx()), 0);
    // Literal 0 is the 8-bit code 00110000, sent most significant bit first.
    set_bits(h, {0x0C, 0x00}, 8);
    EXPECT_EQ(decode_symbol(h.ctx(), LITLEN_TABLE), 0);
    EXPECT_EQ(h.block().bit_pos, 8);
    // Running out of bits gives back those already examined: the position is 0 again, not 7.
    set_bits(h, {0x0C, 0x00}, 7);  // one bit short of the code
    EXPECT_EQ(decode_symbol(h.ctx(), LITLEN_TABLE), -1);
    EXPECT_EQ(h.block().bit_pos, 0);
}

// Huffman codes are packed from their most significant bit while the reader takes low bits first,
// so a code must be mirrored before it is stored: 110 with length 3 becomes 011.
uint32_t reverse_bits(uint32_t code, int len) {
    uint32_t r = 0;
    for (int i = 0; i < len; ++i) r |= ((code >> (len - 1 - i)) & 1) << i;
    return r;
}

// Symbols 286, 287, 30 and 31 have codes in the fixed tables and are returned like others, so
// refusing them falls to the caller of decode_symbol.
TEST(HuffmanDecode, FixedTablesIncludeTheUnusedSymbols) {
    struct Case {
        int64_t table;
        uint32_t code;
        int len;
        int64_t symbol;
    } cases[] = {
        {LITLEN_TABLE, 0b11000110, 8, 286}, {LITLEN_TABLE, 0b11000111, 8, 287},
        {LITLEN_TABLE, 0b0000000, 7, 256},  {LITLEN_TABLE, 0b110010000, 9, 144},
        {LITLEN_TABLE, 0b111111111, 9, 255}, {DIST_TABLE, 0b11110, 5, 30},
        {DIST_TABLE, 0b11111, 5, 31},       {DIST_TABLE, 0b00000, 5, 0},
    };
    for (const Case& k : cases) {
        ModuleHarness h;
        ASSERT_EQ(build_fixed_tables(h.ctx()), 0);
        const uint32_t reversed = reverse_bits(k.code, k.len);
        // The ninth bit of a long code lands in the second byte: nine ones become 0xFF, 0x01.
        set_bits(h, {static_cast<uint8_t>(reversed), static_cast<uint8_t>(reversed >> 8)}, 16);
        EXPECT_EQ(decode_symbol(h.ctx(), k.table), k.symbol) << k.symbol;
        EXPECT_EQ(h.block().bit_pos, k.len);
    }
}

TEST(CodeLengthOrder, MatchesRfc1951) {
    // Lengths of the code-length code arrive in this order, so one swapped entry in either copy
    // would give a length to the wrong symbol.
    const int64_t expected[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int64_t i = 0; i < 19; ++i) {
        EXPECT_EQ(code_length_order(i), expected[i]) << i;
        EXPECT_EQ(code_length_order(i), CODE_LENGTH_ORDER[i]) << i;  // the table-driven decoder's copy
    }
}

}  // namespace
