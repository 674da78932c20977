// The strict zlib/DEFLATE decoder on small hand-built streams.
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/deflate_writer.h"
#include "tests/support/inflate_harness.h"

namespace {

// A fixed block with the given literals then end-of-block, wrapped as a zlib stream.
Bytes fixed_stream(const Bytes& literals, uint8_t cmf = 0x78) {
    // Final block, then block type 1. With correct framing and an Adler-32 taken from the same
    // literals, the stream is valid as returned, so a caller can break one field and know which
    // check should refuse it.
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    for (uint8_t b : literals) fixed_symbol(w, b);
    fixed_symbol(w, 256);
    return zlib_wrap(w.finish(), literals, cmf);
}

// Cycles through head until there are total bytes, cutting the last round short: {1, 2, 3} to 103
// bytes is 34 rounds and a final 1. The head must not be empty unless total is 0, as the index is
// taken modulo its size.
Bytes repeat(const Bytes& head, size_t total) {
    Bytes out;
    while (out.size() < total) out.push_back(head[out.size() % head.size()]);
    return out;
}

// One run of the decoder and its verdict. The reason is compared on success too, so accepted
// streams carry Reason::none.
struct StreamCase {
    const char* name;
    Bytes stream;
    int64_t expected_size;
    int64_t status;
    Reason reason;
    Bytes output;  // checked when status is 0
};

// EXPECT rather than ASSERT lets the remaining cases run after a failure, and the name tells which
// one failed. Output is compared only on status 0, so refused cases leave theirs empty.
void check(const std::vector<StreamCase>& cases) {
    for (const StreamCase& k : cases) {
        const InflateResult r = run_inflate(k.stream, k.expected_size);
        EXPECT_EQ(r.status, k.status) << k.name;
        EXPECT_EQ(r.reason, k.reason) << k.name;
        if (k.status == 0) {
            EXPECT_EQ(r.output, k.output) << k.name;
        }
    }
}

TEST(InflateStream, FramingAndHeader) {
    // The smallest complete stream: the block takes 10 bits (3 of header, 7 zeros for
    // end-of-block), leaving 6 unused bits in the fourth byte. The Adler-32 of no data is 1. The
    // variants below mostly change one thing in it.
    const Bytes empty = {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
    Bytes appended = empty;
    // The trailer is the last four bytes of the input, so the appended byte shifts it and the old
    // first trailer byte becomes a spare byte. That is reported ahead of the checksum, which no
    // longer matches either.
    appended.push_back(0);
    Bytes spare = {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};  // whole byte before the trailer
    Bytes junk_bits = empty;
    junk_bits[3] = 0xFC;  // the six bits after end-of-block
    Bytes cinfo8 = empty;
    // Keeps CM at 8 and raises only CINFO; the second byte has to change with it, or the header
    // check would fail as well.
    cinfo8[0] = 0x88;
    cinfo8[1] = 0x1C;  // (0x88 * 256 + 0x1C) is a multiple of 31
    Bytes bad_check = empty;
    // 0x789C is a multiple of 31, so adding one leaves remainder 1.
    bad_check[1] = 0x9D;
    // 0x7820 is 31 * 992, so the header check passes and the dictionary bit 0x20 is the only
    // objection.
    Bytes fdict = {0x78, 0x20, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
    Bytes method7 = empty;
    // 0x779C is not a multiple of 31, so this header breaks two rules. The expected reason pins
    // the order: the method is tested before the check bits.
    method7[0] = 0x77;
    Bytes swapped = fixed_stream({1, 2, 3});
    // The trailer holds s2 then s1, each high byte first. For 1, 2, 3 they are 13 and 7, so 00 0D
    // 00 07 becomes 00 07 00 0D.
    std::swap(swapped[swapped.size() - 4], swapped[swapped.size() - 2]);
    std::swap(swapped[swapped.size() - 3], swapped[swapped.size() - 1]);
    Bytes bad_adler = fixed_stream({1, 2, 3});
    // Touches only s1, the low half; the case below does the same for s2, so a comparison of just
    // one half would miss one of the two.
    bad_adler.back() ^= 1;
    Bytes bad_s2 = fixed_stream({1, 2, 3});  // only the first (s2) half wrong
    bad_s2[bad_s2.size() - 3] ^= 1;
    // The length cases sit around the minimum of 8 bytes: 2 of header, 2 for the shortest block
    // and 4 of trailer. Seven bytes and the 6-byte stream without data are both refused before any
    // block is read.
    check({
        {"empty stream, expected 0", empty, 0, 0, Reason::none, {}},
        {"empty stream, expected 1", empty, 1, 64, Reason::output_short, {}},
        {"one appended byte", appended, 0, 64, Reason::spare_bytes_before_trailer, {}},
        {"a whole spare byte before the trailer", spare, 0, 64, Reason::spare_bytes_before_trailer, {}},
        {"arbitrary bits after the last code", junk_bits, 0, 0, Reason::none, {}},
        {"CINFO 8", cinfo8, 0, 64, Reason::zlib_window, {}},
        {"bad FCHECK", bad_check, 0, 64, Reason::zlib_check, {}},
        {"FDICT with a correct FCHECK", fdict, 0, 64, Reason::zlib_dictionary, {}},
        {"CM 7", method7, 0, 64, Reason::zlib_method, {}},
        {"7 bytes", Bytes(empty.begin(), empty.end() - 1), 0, 64, Reason::zlib_length, {}},
        {"expected size -1", empty, -1, 64, Reason::expected_size, {}},
        {"expected size above the buffer", empty, SCANLINE_AREA_SIZE + 1, 64, Reason::expected_size, {}},
        {"Adler halves swapped", swapped, 3, 64, Reason::adler32, {}},
        {"Adler flipped", bad_adler, 3, 64, Reason::adler32, {}},
        {"Adler's s2 half flipped", bad_s2, 3, 64, Reason::adler32, {}},
        {"literals", fixed_stream({7, 0, 255}), 3, 0, Reason::none, {7, 0, 255}},
        {"BTYPE 3", zlib_wrap({0x07, 0x00}, {}), 0, 64, Reason::block_type, {}},
        {"input ends in a block header", [] {
             // No block is final, so a fifth header is due, and the 40 bits leave no padding that
             // could be read as one. The decoder must stop there and not go on into the trailer.
             BitWriter w;  // four non-final empty fixed blocks fill exactly five bytes
             for (int k = 0; k < 4; ++k) {
                 w.bits(0, 1);
                 w.bits(1, 2);
                 fixed_symbol(w, 256);
             }
             return zlib_wrap(w.finish(), {});
         }(), 0, 64, Reason::block_header_short, {}},
        {"no DEFLATE data at all", zlib_wrap({}, {}), 0, 64, Reason::zlib_length, {}},
    });
    // Equal Adler halves survive the swap: s1 = s2 for a single byte 0 ... only if equal.
    const Bytes one_zero = fixed_stream({0});
    // For a single 0, s1 = 1 + 0 and s2 = 0 + 1, so the trailer is 00 01 00 01 and swapping its
    // halves changes nothing.
    EXPECT_EQ(run_inflate(one_zero, 1).status, 0);
    EXPECT_EQ(adler({0}) >> 16, adler({0}) & 0xFFFF);
    Bytes one_zero_swapped = one_zero;
    std::swap(one_zero_swapped[one_zero.size() - 4], one_zero_swapped[one_zero.size() - 2]);
    std::swap(one_zero_swapped[one_zero.size() - 3], one_zero_swapped[one_zero.size() - 1]);
    EXPECT_EQ(run_inflate(one_zero_swapped, 1).status, 0);
}

// A fixed block: literals, then one match, then end-of-block.
Bytes literals_then_match(const Bytes& literals, int length, int distance, uint8_t cmf, Bytes* out) {
    // The checksum is taken over the expected output, so in the cases with a bad distance the
    // trailer gives no second reason to refuse.
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    for (uint8_t b : literals) fixed_symbol(w, b);
    fixed_match(w, length, distance);
    fixed_symbol(w, 256);
    *out = literals;
    // The expected bytes where the match is valid; zeros where it reaches before the start.
    for (int i = 0; i < length; ++i)
        out->push_back(out->size() >= static_cast<size_t>(distance) ? (*out)[out->size() - distance] : 0);
    return zlib_wrap(w.finish(), *out, cmf);
}

TEST(InflateStream, MatchesAndWindow) {
    Bytes noise(3000);
    // The shift term breaks the 256-byte period of i * 37: bytes 256 apart differ by 32, so a copy
    // from a wrong distance nearby shows in the output.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 37 + (i >> 3));
    std::vector<StreamCase> cases;
    Bytes out;
    // CINFO 0 declares a window of 256 bytes. With 3000 bytes already written, distance 257 stays
    // inside the output, so only the declared window can refuse it. The same distance passes below
    // under CINFO 7.
    Bytes s = literals_then_match(noise, 10, 257, 0x08, &out);
    cases.push_back({"window 256, distance 257", s, static_cast<int64_t>(out.size()), 64, Reason::distance_too_far, {}});
    s = literals_then_match(noise, 10, 256, 0x08, &out);
    cases.push_back({"window 256, distance 256", s, static_cast<int64_t>(out.size()), 0, Reason::none, out});
    s = literals_then_match(noise, 10, 257, 0x78, &out);
    cases.push_back({"window 32768, distance 257", s, static_cast<int64_t>(out.size()), 0, Reason::none, out});
    // Distance 5 after five bytes reaches exactly the first output byte; one more, in the next
    // case, reaches before it.
    s = literals_then_match({1, 2, 3, 4, 5}, 3, 5, 0x78, &out);
    cases.push_back({"distance = out_pos", s, 8, 0, Reason::none, out});
    s = literals_then_match({1, 2, 3, 4, 5}, 3, 6, 0x78, &out);
    cases.push_back({"distance = out_pos + 1", s, 8, 64, Reason::distance_too_far, {}});
    s = literals_then_match({}, 3, 1, 0x78, &out);
    cases.push_back({"a match at out_pos 0", s, 3, 64, Reason::distance_too_far, {}});
    // The source overlaps the destination, so each copied byte must be readable by the next step.
    // A block copy of the old contents would give one 9 and then whatever the buffer held.
    s = literals_then_match({9}, 258, 1, 0x78, &out);
    cases.push_back({"length 258 at distance 1", s, 259, 0, Reason::none, Bytes(259, 9)});
    s = literals_then_match({1, 2, 3}, 100, 3, 0x78, &out);
    cases.push_back({"length 100 at distance 3", s, 103, 0, Reason::none, repeat({1, 2, 3}, 103)});
    // After three literals an expected size of 102 leaves room for 99 bytes, one fewer than the
    // match needs.
    s = literals_then_match({1, 2, 3}, 100, 3, 0x78, &out);
    cases.push_back({"a match longer than the output left", s, 102, 64, Reason::length_too_long, {}});
    check(cases);
}

// Length symbol 284 / 285 variants, one match at distance 1 after a literal.
Bytes match_with_symbol(int symbol, uint32_t extra, int extra_bits, int out_len) {
    // Takes the raw symbol and its extra bits, not a length, so that encodings outside the normal
    // choice for a length can be built. The match is at distance 1, so the whole output is the
    // letter a.
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    fixed_symbol(w, 'a');
    fixed_symbol(w, symbol);
    w.bits(extra, extra_bits);
    fixed_distance_symbol(w, 0);
    fixed_symbol(w, 256);
    return zlib_wrap(w.finish(), Bytes(static_cast<size_t>(out_len), 'a'));
}

TEST(InflateStream, LengthSymbols) {
    // Symbol 284 starts at 227 and adds 5 extra bits: 30 gives 257, while 31 would give 258, which
    // belongs to symbol 285 alone under this decoder's rule. Symbols 286 and 287 have fixed codes
    // but no length. Output sizes include the literal.
    check({
        {"285 is 258", match_with_symbol(285, 0, 0, 259), 259, 0, Reason::none, Bytes(259, 'a')},
        {"284 with 31 is refused", match_with_symbol(284, 31, 5, 259), 259, 64, Reason::bad_length, {}},
        {"284 with 30 is 257", match_with_symbol(284, 30, 5, 258), 258, 0, Reason::none, Bytes(258, 'a')},
        {"286 in the data", match_with_symbol(286, 0, 0, 4), 4, 64, Reason::bad_length, {}},
        {"287 in the data", match_with_symbol(287, 0, 0, 4), 4, 64, Reason::bad_length, {}},
    });
}

TEST(InflateStream, DistanceSymbols30And31) {
    // Fixed distance codes are 5 bits wide, so 30 and 31 can be written although they stand for no
    // distance.
    for (int sym : {30, 31}) {
        BitWriter w;
        w.bits(1, 1);
        w.bits(1, 2);
        fixed_symbol(w, 'a');
        fixed_symbol(w, 257);
        fixed_distance_symbol(w, sym);
        // Fills the place of extra bits, 13 being the number the largest valid distance symbols
        // take, so running out of input is not what gets the stream refused.
        w.bits(0, 13);
        fixed_symbol(w, 256);
        const InflateResult r = run_inflate(zlib_wrap(w.finish(), Bytes(4, 'a')), 4);
        EXPECT_EQ(r.status, 64) << sym;
        EXPECT_EQ(r.reason, Reason::bad_distance) << sym;
    }
}

TEST(InflateStream, FullOutput) {
    // A literal when out_pos = expected_size is refused; end-of-block there is fine.
    check({
        {"literal past the expected size", fixed_stream({1, 2, 3}), 2, 64, Reason::output_full, {}},
        {"end-of-block at the expected size", fixed_stream({1, 2}), 2, 0, Reason::none, {1, 2}},
    });
}

TEST(InflateStream, StoredBlocks) {
    const Bytes five = {10, 20, 30, 40, 50};
    Bytes truncated = stored_stream({{5, 65530}}, five);
    // The last four bytes are the trailer and 50 stands before them, so this removes the 40. Four
    // payload bytes remain, and the fifth that LEN asks for would be the first trailer byte.
    truncated.erase(truncated.end() - 6);  // one payload byte less: LEN reaches into the trailer
    // NLEN is the one's complement of LEN, so a valid pair adds up to 65535.
    check({
        {"LEN 0, NLEN 65535", stored_stream({{0, 65535}}, {}), 0, 0, Reason::none, {}},
        {"LEN 5, NLEN 65530", stored_stream({{5, 65530}}, five), 5, 0, Reason::none, five},
        {"LEN 5, NLEN 65531", stored_stream({{5, 65531}}, five), 5, 64, Reason::stored_length_mismatch, {}},
        {"LEN above the output left", stored_stream({{5, 65530}}, five), 4, 64, Reason::stored_too_long, {}},
        {"LEN bytes reach the trailer", truncated, 5, 64, Reason::stored_past_trailer, {}},
        {"input ends inside LEN", [] {
             BitWriter w;
             // One write covers the final bit and the two zero bits of the stored type.
             w.bits(1, 3);
             w.align();
             w.byte(5);
             return zlib_wrap(w.finish(), {});
         }(), 0, 64, Reason::stored_length_short, {}},
        {"input ends inside NLEN: short input, not a mismatch", [] {
             BitWriter w;
             w.bits(1, 3);
             w.align();
             // LEN 0 is complete and the 0xFF is a plausible first half of its NLEN; the missing
             // half must not be taken from the trailer.
             w.bits(0, 16);
             w.byte(0xFF);
             return zlib_wrap(w.finish(), {});
         }(), 0, 64, Reason::stored_length_short, {}},
        {"stored then fixed", [] {
             BitWriter w;
             w.bits(0, 3);
             w.align();
             w.bits(2, 16);
             w.bits(65533, 16);
             w.byte(7);
             w.byte(8);
             // The stored bytes end on a byte boundary, so this header follows without padding.
             w.bits(1, 1);
             w.bits(1, 2);
             // Reaches back into the stored block: output history carries over from block to
             // block, whatever their types.
             fixed_match(w, 4, 2);
             fixed_symbol(w, 256);
             return zlib_wrap(w.finish(), {7, 8, 7, 8, 7, 8});
         }(), 6, 0, Reason::none, {7, 8, 7, 8, 7, 8}},
    });
}

TEST(InflateStream, BlockLimit) {
    // The limit itself and one above it. Empty blocks produce no output, so the expected size
    // cannot stop them and only the block count can.
    for (int blocks : {65536, 65537}) {
        std::vector<std::pair<uint16_t, uint16_t>> empties(static_cast<size_t>(blocks), {0, 65535});
        const InflateResult r = run_inflate(stored_stream(empties, {}), 0);
        EXPECT_EQ(r.status, blocks == 65536 ? 0 : 64) << blocks;
        if (blocks > 65536) {
            EXPECT_EQ(r.reason, Reason::too_many_blocks);
        }
    }
}

// A complete literal/length code for hlit symbols: 512 - hlit of them get 8 bits, the rest 9.
std::vector<int> litlen_lengths_8bit(size_t hlit) {
    // In units of 1/512 an 8-bit code weighs 2 and a 9-bit code 1, which always adds up to 512.
    // For 257 symbols that is 255 * 2 + 2; for 286 it is 226 * 2 + 60. Below 256 symbols the loop
    // would write past the end.
    std::vector<int> l(hlit, 9);
    for (size_t i = 0; i < 512 - hlit; ++i) l[i] = 8;
    return l;
}

TEST(InflateStream, DynamicBlocks) {
    // HDIST 32, all 32 distance lengths 5, only literals.
    {
        BitWriter w;
        // 32 codes of 5 bits fill the distance code exactly. Symbols 30 and 31 may have a length
        // here; they are refused only when used, as the fixed-block test shows.
        const DynamicCodes codes = dynamic_header(w, true, litlen_lengths_8bit(257), std::vector<int>(32, 5));
        for (uint8_t b : {1, 2, 3}) dynamic_symbol(w, codes, b);
        dynamic_symbol(w, codes, 256);
        const InflateResult r = run_inflate(zlib_wrap(w.finish(), {1, 2, 3}), 3);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, (Bytes{1, 2, 3}));
    }
    // A match through a dynamic distance code: the first distance symbol decodes as 0.
    {
        BitWriter w;
        std::vector<int> dist(30, 5);
        // Thirty 5-bit codes would leave the code incomplete, so the two unusable symbols are
        // given lengths as well.
        dist.push_back(5);
        dist.push_back(5);
        const DynamicCodes codes = dynamic_header(w, true, litlen_lengths_8bit(286), dist);
        dynamic_symbol(w, codes, 'x');
        dynamic_symbol(w, codes, 258);  // length 4
        w.code(codes.dist_codes[0], 5);  // distance 1
        dynamic_symbol(w, codes, 256);
        const InflateResult r = run_inflate(zlib_wrap(w.finish(), Bytes(5, 'x')), 5);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, Bytes(5, 'x'));
    }
    // No code for end-of-block.
    {
        BitWriter w;
        std::vector<int> lit = litlen_lengths_8bit(257);
        // The lengths now weigh 254 * 2 + 2 = 510 of 512, so the code is incomplete too. The
        // expected reason shows that the missing end-of-block code is reported first.
        lit[256] = 0;
        lit[0] = 9;  // keep the count of codes the same shape; the code is now incomplete anyway
        // Two 1-bit codes make a complete distance code, leaving the literal/length lengths as the
        // only fault.
        dynamic_header(w, true, lit, {1, 1});
        const InflateResult r = run_inflate(zlib_wrap(w.finish(), {}), 0);
        EXPECT_EQ(r.status, 64);
        EXPECT_EQ(r.reason, Reason::no_end_of_block_code);
    }
    // Over-subscribed literal/length code.
    {
        BitWriter w;
        std::vector<int> lit = litlen_lengths_8bit(257);
        // A 1-bit code alone takes 256 of the 512 units, for a total of 256 + 254 * 2 + 2 = 766.
        lit[200] = 1;
        dynamic_header(w, true, lit, {1, 1});
        const InflateResult r = run_inflate(zlib_wrap(w.finish(), {}), 0);
        EXPECT_EQ(r.status, 64);
        EXPECT_EQ(r.reason, Reason::huffman_oversubscribed);
    }
}

// Where a block's input ends inside its header or between its symbols, and a code that leaves
// a bit pattern without a symbol.
TEST(InflateStream, HeaderCountsCutsAndPatternsWithoutASymbol) {
    // A dynamic block header: BFINAL, BTYPE 2, then the HLIT, HDIST and HCLEN fields.
    auto counts = [](BitWriter& w, uint32_t hlit_field, uint32_t hdist_field, uint32_t hclen_field) {
        w.bits(1, 1);
        w.bits(2, 2);
        w.bits(hlit_field, 5);
        w.bits(hdist_field, 5);
        w.bits(hclen_field, 4);
    };
    // HCLEN 19 whose code gives 16, 17 and 18 two bits and 0, 1, 8 and 9 four bits (complete),
    // then nothing: the code lengths follow.
    auto code_length_code = [&](BitWriter& w) {
        counts(w, 0, 0, 15);
        static const int order[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        for (int s : order) w.bits(s >= 16 ? 2 : (s == 0 || s == 1 || s == 8 || s == 9) ? 4 : 0, 3);
    };
    auto stream = [](const std::function<void(BitWriter&)>& write, int fill = 0) {
        BitWriter w;
        write(w);
        return zlib_wrap(w.finish(fill), {});
    };
    // A literal/length code of one one-bit code, for end-of-block: bit 1 has no symbol.
    std::vector<int> end_only(257, 0);
    end_only[256] = 1;
    const Bytes one_bit_end_then_1 = stream([&](BitWriter& w) {
        dynamic_header(w, true, end_only, {0});
        w.bits(1, 1);
    });
    check({
        {"HLIT 287", stream([&](BitWriter& w) { counts(w, 30, 0, 15); w.bits(0, 32); }), 0, 64, Reason::dynamic_counts, {}},
        {"HLIT 288", stream([&](BitWriter& w) { counts(w, 31, 0, 15); w.bits(0, 32); }), 0, 64, Reason::dynamic_counts, {}},
        // The shortest zlib stream holds 2 bytes of DEFLATE data, so the counts can be cut only
        // inside HCLEN (bits 13 to 16); the field read short counts as 3 lengths.
        {"input ends inside HCLEN", stream([](BitWriter& w) { w.bits(1, 1); w.bits(2, 2); w.bits(0, 5); w.bits(0, 5); w.bits(3, 3); }),
         0, 64, Reason::dynamic_counts, {}},
        {"input ends in the fourth of 19 code-length code lengths",
         stream([&](BitWriter& w) { counts(w, 0, 0, 15); w.bits(0, 7); }), 0, 64, Reason::code_length_code_short, {}},
        {"input ends in the last code-length code length",
         [&] {
             BitWriter w;
             counts(w, 0, 0, 15);
             for (int k = 0; k < 18; ++k) w.bits(0, 3);
             w.bits(0, 1);  // 17 + 54 + 1 bits fill 9 bytes: one bit of the nineteenth field
             return zlib_wrap(w.finish(), {});
         }(), 0, 64, Reason::code_length_code_short, {}},
        // 74 header bits and one 4-bit item leave 2 bits, both 1: the start of a 4-bit code.
        {"input ends inside a code-length code", stream([&](BitWriter& w) { code_length_code(w); w.code(14, 4); }, 1), 0, 64,
         Reason::code_length_symbol, {}},
        // 74 header bits, a 4-bit item and the 2-bit code of 18 end on a byte: no extra bits.
        {"input ends before a repeat's extra bits", stream([&](BitWriter& w) { code_length_code(w); w.code(14, 4); w.code(2, 2); }), 0, 64,
         Reason::code_length_symbol, {}},
        // Five 9-bit literals after the 3 header bits end on a byte: the next symbol has no bit.
        {"input ends between two symbols", stream([](BitWriter& w) {
             w.bits(1, 1);
             w.bits(1, 2);
             for (int b : {150, 151, 152, 153, 154}) fixed_symbol(w, b);
         }), 5, 64, Reason::block_data_short, {}},
        {"input ends between two symbols, large output", stream([](BitWriter& w) {
             w.bits(1, 1);
             w.bits(1, 2);
             for (int b : {150, 151, 152, 153, 154}) fixed_symbol(w, b);
         }), 4096, 64, Reason::block_data_short, {}},
        // After literal 10, 3 zero bits and 2 of padding: 5 bits, a prefix of the 7-bit codes.
        {"input ends inside a literal", stream([](BitWriter& w) { w.bits(1, 1); w.bits(1, 2); fixed_symbol(w, 10); w.bits(0, 3); }), 1, 64,
         Reason::bad_symbol, {}},
        {"a pattern no literal/length symbol has", one_bit_end_then_1, 0, 64, Reason::bad_symbol, {}},
        {"a pattern no literal/length symbol has, large output", one_bit_end_then_1, 4096, 64, Reason::bad_symbol, {}},
    });
}

// Dynamic headers with hand-placed code-length symbols.
TEST(InflateStream, CodeLengthRepeats) {
    // Code-length code {16:2, 17:2, 18:2, 0:4, 1:4, 8:4, 9:4}: 3/4 + 4/16 = 1, complete.
    auto header = [](BitWriter& w, int hlit, int hdist) {
        w.bits(1, 1);
        w.bits(2, 2);
        w.bits(static_cast<uint32_t>(hlit - 257), 5);
        w.bits(static_cast<uint32_t>(hdist - 1), 5);
        w.bits(19 - 4, 4);
        // The order in which DEFLATE sends the code-length lengths. All 19 are written, so none is
        // left out at the end.
        static const int order[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        for (int s : order) {
            int l = 0;
            if (s >= 16) l = 2;
            if (s == 0 || s == 1 || s == 8 || s == 9) l = 4;
            w.bits(static_cast<uint32_t>(l), 3);
        }
    };
    // Canonical codes for those lengths: length 2: 16 -> 00, 17 -> 01, 18 -> 10;
    // length 4: 0 -> 1100, 1 -> 1101, 8 -> 1110, 9 -> 1111.
    auto sym = [](BitWriter& w, int s) {
        // Only the seven symbols given a length above can be written; any other value writes
        // nothing.
        switch (s) {
            case 16: w.code(0, 2); break;
            case 17: w.code(1, 2); break;
            case 18: w.code(2, 2); break;
            case 0: w.code(12, 4); break;
            case 1: w.code(13, 4); break;
            case 8: w.code(14, 4); break;
            case 9: w.code(15, 4); break;
        }
    };
    // Repeat symbol 16 first.
    {
        BitWriter w;
        header(w, 257, 1);
        sym(w, 16);
        // Extra bits 0 ask for three copies, but there is no earlier length to copy.
        w.bits(0, 2);
        const InflateResult r = run_inflate(zlib_wrap(w.finish(), {}), 0);
        EXPECT_EQ(r.reason, Reason::repeat_without_previous);
    }
    // A repeat past HLIT + HDIST.
    {
        BitWriter w;
        header(w, 257, 1);
        sym(w, 18);
        w.bits(127, 7);  // 138 zeros
        sym(w, 18);
        // Symbol 18 repeats 11 plus its extra bits, so 109 here would end exactly at 258 and be
        // accepted as a repeat.
        w.bits(110, 7);  // 121 more: 259 > 258
        const InflateResult r = run_inflate(zlib_wrap(w.finish(), {}), 0);
        EXPECT_EQ(r.reason, Reason::repeat_too_long);
    }
    // A repeat crosses from the literal/length lengths into the distance lengths: 255 eights,
    // one nine, then symbol 16 repeats that nine for the last literal/length length and both
    // distance lengths. The header is read; the distance code (two 9-bit codes) is then
    // refused as incomplete.
    {
        BitWriter w;
        // 257 + 2 = 259 lengths are due: 255 eights, the nine and its three copies.
        header(w, 257, 2);
        sym(w, 8);
        for (int k = 0; k < 42; ++k) {  // 1 + 42 * 6 = 253
            sym(w, 16);
            // Extra bits 3 give the longest repeat of symbol 16, six copies.
            w.bits(3, 2);
        }
        sym(w, 8);
        sym(w, 8);
        sym(w, 9);
        sym(w, 16);
        w.bits(0, 2);
        // A harness of its own, so that the lengths the decoder stored can be read after it has
        // refused the stream.
        ModuleHarness h;
        const InflateResult r = run_inflate(h, zlib_wrap(w.finish(), {}), 0);
        EXPECT_EQ(r.reason, Reason::huffman_incomplete);
        // Both sets lie in one array, with the distance lengths starting at index 257. Index 254
        // is the last eight, 255 the written nine, and 256 to 258 its copies on both sides of that
        // border.
        EXPECT_EQ(h.block().code_lengths[254], 8);
        EXPECT_EQ(h.block().code_lengths[255], 9);
        EXPECT_EQ(h.block().code_lengths[256], 9);
        EXPECT_EQ(h.block().code_lengths[257], 9);
        EXPECT_EQ(h.block().code_lengths[258], 9);
    }
}

}  // namespace
