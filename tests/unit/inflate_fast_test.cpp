// The table-driven decoder's own parts, each against the straightforward version: the lookup
// tables against build_huffman_table and decode_symbol, the vector Adler-32 against the
// portable form and zlib, and whole streams against the reference decoder where the fast loop
// hands over to the careful one (input and output margins, every match distance).
#include <gtest/gtest.h>
#include <zlib.h>

#include <numeric>
#include <random>

#include "inflate/adler32.h"
#include "inflate/decode_table.h"
#include "inflate/reference_huffman.h"
#include "inflate/pair_root.h"
#include "tests/support/deflate_writer.h"
#include "tests/support/inflate_harness.h"
#include "tests/support/zlib_oracle.h"

namespace {

uint32_t resolve(const LitLenDecodeTable& t, uint32_t bits) {
    uint32_t e = t.entry[bits & ((1u << t.root_bits) - 1)];
    if (entry_kind(e) == ENTRY_LINK)
        e = t.entry[entry_value(e) + ((bits >> t.root_bits) & ((1u << entry_link_bits(e)) - 1))];
    return e;
}

// Builds both ways from the same lengths; checks verdict and reason, and for an accepted code
// that every 15-bit pattern gives the same symbol and length (or no code in both).
void expect_same_tables(ModuleHarness& h, const std::vector<uint8_t>& lengths, bool distance, int64_t require_complete,
                        int64_t max_root, const std::string& what) {
    const int64_t table = distance ? DIST_TABLE : LITLEN_TABLE;
    const int64_t start = distance ? 288 : 0;
    std::copy(lengths.begin(), lengths.end(), h.block().code_lengths + start);
    h.ctx().last_reject = Reason::none;
    const int64_t n = static_cast<int64_t>(lengths.size());
    const int64_t ref = build_huffman_table(h.ctx(), table, start, n, require_complete);
    const Reason ref_reason = h.reason();
    // The tables are built with the widest set found, the baseline's and the portable forms.
    LitLenDecodeTable t, baseline, portable;
    const struct {
        int64_t sets;
        LitLenDecodeTable& table;
    } builds[] = {{CPU_BASELINE, baseline}, {detect_cpu_features(), t}, {CPU_PORTABLE, portable}};
    for (const auto& b : builds) {
        choose_kernels(h.ctx(), b.sets);
        h.ctx().last_reject = Reason::none;
        const int64_t fast = build_decode_table(h.ctx(), lengths.data(), n,
                                                distance ? Alphabet::distance : Alphabet::code_length, require_complete,
                                                b.table, max_root);
        ASSERT_EQ(fast, ref) << what;
        ASSERT_EQ(h.reason(), ref_reason) << what;
    }
    choose_kernels(h.ctx(), CPU_BASELINE);
    if (ref != 0) return;
    ASSERT_EQ(baseline.root_bits, t.root_bits) << what;
    ASSERT_EQ(portable.root_bits, t.root_bits) << what;
    h.block().bit_limit = 32;
    for (uint32_t bits = 0; bits < (1u << 15); ++bits) {
        std::memcpy(h.block().zlib_buffer, &bits, 4);
        h.block().bit_pos = 0;
        const int64_t sym = decode_symbol(h.ctx(), table);
        const uint32_t e = resolve(t, bits);
        ASSERT_EQ(resolve(baseline, bits), e) << what << " bits " << bits;
        ASSERT_EQ(resolve(portable, bits), e) << what << " bits " << bits;
        if (sym == -1) {
            ASSERT_EQ(entry_kind(e), ENTRY_NO_CODE) << what << " bits " << bits;
            continue;
        }
        ASSERT_EQ(entry_code_length(e), static_cast<uint32_t>(h.block().bit_pos)) << what << " bits " << bits;
        if (distance && sym >= VALID_DIST_SYMBOLS) {
            ASSERT_EQ(entry_kind(e), ENTRY_NO_CODE) << what;
        } else if (distance) {
            ASSERT_EQ(entry_kind(e), ENTRY_DISTANCE) << what;
            ASSERT_EQ(entry_value(e), DIST_BASE[sym]) << what;
            ASSERT_EQ(entry_extra(e), DIST_EXTRA[sym]) << what;
        } else {
            ASSERT_EQ(entry_kind(e), ENTRY_LITERAL) << what;
            ASSERT_EQ(entry_value(e), static_cast<uint32_t>(sym)) << what << " bits " << bits;
        }
    }
}

TEST(DecodeTable, SameVerdictsAndCodesAsTheReferenceBuilder) {
    ModuleHarness h;
    struct Case {
        const char* name;
        std::vector<uint8_t> lengths;
        bool distance;
        int64_t require_complete;
    } cases[] = {
        {"three length-1 codes", {1, 1, 1}, false, 0},
        {"code-length code with one length-1 symbol", {1, 0, 0}, false, 1},
        {"two length-1 codes", {1, 1}, false, 1},
        {"empty distance code", std::vector<uint8_t>(30, 0), true, 0},
        {"empty literal/length code", std::vector<uint8_t>(257, 0), false, 0},
        {"single length-1 distance symbol", {0, 0, 1}, true, 0},
        {"single length-2 distance symbol", {0, 0, 2}, true, 0},
        {"two codes, one missing pattern", {1, 2}, true, 0},
        {"lengths 1..14 then two of 15", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15}, false, 0},
        {"32 distance codes of 5 bits", std::vector<uint8_t>(32, 5), true, 0},
        {"over-subscribed only at 15 bits", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15, 15}, false, 0},
    };
    for (const Case& k : cases)
        for (int64_t root : {LITLEN_ROOT_BITS, DIST_ROOT_BITS})
            expect_same_tables(h, k.lengths, k.distance, k.require_complete, root, k.name);

    // Random complete codes from random Huffman trees, and random (mostly refused) vectors.
    std::mt19937 rng(99);
    for (int round = 0; round < 150; ++round) {
        const size_t n = 2 + rng() % 287;
        std::vector<uint8_t> lengths(n, 0);
        if (round % 3 != 0) {
            // Split leaves until the code has about n symbols: always complete.
            std::vector<int> leaves = {1, 1};
            while (leaves.size() < n) {
                const size_t i = rng() % leaves.size();
                if (leaves[i] >= 15) break;
                ++leaves[i];
                leaves.push_back(leaves[i]);
            }
            for (size_t i = 0; i < leaves.size() && i < n; ++i) lengths[(i * 7919) % n] = static_cast<uint8_t>(leaves[i]);
        } else {
            for (auto& l : lengths) l = static_cast<uint8_t>(rng() % 16);
        }
        const bool distance = n <= 32 && round % 2 == 0;
        expect_same_tables(h, lengths, distance, 0, round % 2 ? LITLEN_ROOT_BITS : DIST_ROOT_BITS,
                           "round " + std::to_string(round));
    }
}

TEST(DecodeTable, FixedCodeEntries) {
    ModuleHarness h;
    std::vector<uint8_t> lit(288), dist(32, 5);
    for (int i = 0; i < 288; ++i) lit[static_cast<size_t>(i)] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    LitLenDecodeTable t;
    ASSERT_EQ(build_decode_table(h.ctx(), lit.data(), 288, Alphabet::litlen, 0, t, LITLEN_ROOT_BITS), 0);
    EXPECT_EQ(t.root_bits, 9);  // the longest fixed code: no larger table than it needs
    const std::vector<uint32_t> codes = canonical_codes(std::vector<int>(lit.begin(), lit.end()));
    auto entry_of = [&](int sym) {
        uint32_t reversed = 0;
        for (int b = 0; b < lit[static_cast<size_t>(sym)]; ++b)
            reversed |= ((codes[static_cast<size_t>(sym)] >> (lit[static_cast<size_t>(sym)] - 1 - b)) & 1) << b;
        return resolve(t, reversed);
    };
    EXPECT_EQ(entry_kind(entry_of(65)), ENTRY_LITERAL);
    EXPECT_EQ(entry_value(entry_of(200)), 200u);
    EXPECT_EQ(entry_kind(entry_of(256)), ENTRY_END);
    for (int sym = 257; sym <= 285; ++sym) {
        EXPECT_EQ(entry_kind(entry_of(sym)), ENTRY_LENGTH) << sym;
        EXPECT_EQ(entry_value(entry_of(sym)), LENGTH_BASE[sym - 257]) << sym;
        EXPECT_EQ(entry_extra(entry_of(sym)), LENGTH_EXTRA[sym - 257]) << sym;
    }
    EXPECT_EQ(entry_kind(entry_of(286)), ENTRY_BAD_LENGTH);
    EXPECT_EQ(entry_kind(entry_of(287)), ENTRY_BAD_LENGTH);
    DistDecodeTable d;
    ASSERT_EQ(build_decode_table(h.ctx(), dist.data(), 32, Alphabet::distance, 0, d, DIST_ROOT_BITS), 0);
    EXPECT_EQ(entry_kind(d.entry[0b01111]), ENTRY_NO_CODE);  // symbol 30, code 11110 reversed
    EXPECT_EQ(entry_kind(d.entry[0b11111]), ENTRY_NO_CODE);  // symbol 31
    EXPECT_EQ(entry_value(d.entry[0b10111]), DIST_BASE[29]);  // 11101 reversed
}

// The compile-time tables every fixed block decodes through are the builder's, entry for entry.
TEST(DecodeTable, PrebuiltFixedTablesAreTheBuilders) {
    ModuleHarness h;
    std::vector<uint8_t> lit(288), dist(32, 5);
    for (int i = 0; i < 288; ++i) lit[static_cast<size_t>(i)] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    LitLenDecodeTable t;
    DistDecodeTable d;
    ASSERT_EQ(build_decode_table(h.ctx(), lit.data(), 288, Alphabet::litlen, 0, t, LITLEN_ROOT_BITS), 0);
    ASSERT_EQ(build_decode_table(h.ctx(), dist.data(), 32, Alphabet::distance, 0, d, DIST_ROOT_BITS), 0);
    ASSERT_EQ(FIXED_DECODE_TABLES.lit.root_bits, t.root_bits);
    ASSERT_EQ(FIXED_DECODE_TABLES.dist.root_bits, d.root_bits);
    for (int64_t i = 0; i < (int64_t{1} << t.root_bits); ++i)
        ASSERT_EQ(FIXED_DECODE_TABLES.lit.entry[i], t.entry[i]) << "literal/length entry " << i;
    for (int64_t i = 0; i < (int64_t{1} << d.root_bits); ++i)
        ASSERT_EQ(FIXED_DECODE_TABLES.dist.entry[i], d.entry[i]) << "distance entry " << i;
}

// The Adler-32 form the baseline's kernels hold: SSE2 on x86-64, the portable form elsewhere.
AdlerSums (*baseline_adler32())(AdlerSums, const uint8_t*, int64_t) {
    ModuleHarness h;
    return h.ctx().kernels.adler32_update;  // the harness chooses the baseline's kernels
}

TEST(Adler32, VectorAndPortableFormsMatchZlib) {
    std::mt19937 rng(5);
    for (int round = 0; round < 400; ++round) {
        const size_t n = round < 300 ? static_cast<size_t>(round) : rng() % 300000;
        Bytes d(n);
        for (auto& b : d) b = round % 4 == 0 ? 255 : static_cast<uint8_t>(rng());
        const uint32_t want = static_cast<uint32_t>(adler32(1, d.data(), static_cast<uInt>(n)));
        const AdlerSums portable = adler32_update_portable(ADLER_START, d.data(), static_cast<int64_t>(n));
        EXPECT_EQ((portable.s2 % 65521) << 16 | (portable.s1 % 65521), want) << n;
        // The baseline's form (SSE2 on x86-64), whole and in pieces as the decoder takes it:
        // the same unreduced sums.
        const auto update = baseline_adler32();
        const AdlerSums vec = update(ADLER_START, d.data(), static_cast<int64_t>(n));
        EXPECT_EQ(vec.s1, portable.s1) << n;
        EXPECT_EQ(vec.s2, portable.s2) << n;
        const size_t cut = n == 0 ? 0 : rng() % n;
        const AdlerSums first = update(ADLER_START, d.data(), static_cast<int64_t>(cut));
        const AdlerSums both = update(first, d.data() + cut, static_cast<int64_t>(n - cut));
        EXPECT_EQ(both.s1, portable.s1) << n;
        EXPECT_EQ(both.s2, portable.s2) << n;
    }
}

TEST(Adler32, LongestOutputOfBytes255) {
    const Bytes d(SCANLINE_AREA_SIZE, 255);
    const AdlerSums s = baseline_adler32()(ADLER_START, d.data(), SCANLINE_AREA_SIZE);
    EXPECT_LT(s.s2, uint64_t{1} << 56);
    EXPECT_EQ((s.s2 % 65521) << 16 | (s.s1 % 65521), adler32(1, d.data(), static_cast<uInt>(d.size())));
    const AdlerSums p = adler32_update_portable(ADLER_START, d.data(), SCANLINE_AREA_SIZE);
    EXPECT_EQ(s.s2, p.s2);
}

// A fixed block: `lead` literals, then one match (length, distance), then literals to `total`.
Bytes fixed_match_stream(int lead, int length, int distance, size_t total, Bytes& raw) {
    raw.clear();
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    for (int i = 0; i < lead; ++i) {
        const uint8_t b = static_cast<uint8_t>(i * 37 + 11);
        fixed_symbol(w, b);
        raw.push_back(b);
    }
    fixed_match(w, length, distance);
    for (int i = 0; i < length; ++i) raw.push_back(raw[raw.size() - static_cast<size_t>(distance)]);
    while (raw.size() < total) {
        const uint8_t b = static_cast<uint8_t>(raw.size() * 13);
        fixed_symbol(w, b);
        raw.push_back(b);
    }
    fixed_symbol(w, 256);
    return zlib_wrap(w.finish(), raw);
}

TEST(FastInflate, EveryDistanceAndLengthAgainstTheByteCopy) {
    ModuleHarness h;
    for (int distance = 1; distance <= 70; ++distance) {
        for (int length : {3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 257, 258}) {
            Bytes raw;
            const Bytes z = fixed_match_stream(70, length, distance, 70 + static_cast<size_t>(length) + 400, raw);
            const InflateResult r = run_inflate(h, z, static_cast<int64_t>(raw.size()));
            ASSERT_EQ(r.status, 0) << "distance " << distance << " length " << length << " reason " << r.reason;
            ASSERT_TRUE(r.output == raw) << "distance " << distance << " length " << length;
        }
    }
}

// On each path of the table-driven decoder (the processor's own sets and the baseline), with
// `guard` marked bytes past the expected size: z inflates to raw and no byte past it changes.
::testing::AssertionResult inflates_within_its_output(ModuleHarness& h, const Bytes& z, const Bytes& raw,
                                                      int64_t guard) {
    const int64_t n = static_cast<int64_t>(raw.size());
    for (int64_t sets : {detect_cpu_features(), CPU_BASELINE}) {
        std::memset(h.block().scanline_buffer + n, 0x5A, static_cast<size_t>(guard));
        const InflateResult r = run_decoder(h, z, n, Decoder::table_driven, sets);
        if (r.status != 0) return ::testing::AssertionFailure() << "sets " << sets << " reason " << r.reason;
        if (r.output != raw) return ::testing::AssertionFailure() << "sets " << sets << " wrong bytes";
        for (int64_t i = 0; i < guard; ++i)
            if (h.block().scanline_buffer[n + i] != 0x5A)
                return ::testing::AssertionFailure() << "sets " << sets << " byte " << i << " past the end";
    }
    return ::testing::AssertionSuccess();
}

// The same matches as the last symbol of the block and of the output: the careful loop copies
// them (the output margin keeps the fast loop out of these short streams), with the output
// ending right behind the match, so nothing may land past it, on either path.
TEST(FastInflate, EveryDistanceAndLengthAtTheEndOfTheOutput) {
    ModuleHarness h;
    for (int distance = 1; distance <= 70; ++distance) {
        for (int length : {3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 257, 258}) {
            Bytes raw;
            const Bytes z = fixed_match_stream(70, length, distance, 70 + static_cast<size_t>(length), raw);
            const int64_t n = static_cast<int64_t>(raw.size());
            const std::string what = "distance " + std::to_string(distance) + " length " + std::to_string(length);
            ASSERT_NE(run_inflate(h, z, n).status, DECODERS_DISAGREE) << what;
            ASSERT_TRUE(inflates_within_its_output(h, z, raw, 64)) << what;
        }
    }
}

// Every length symbol with every value of its extra bits, inside the fast loop (well clear of
// both margins), at a distance of each copy class: 284 with extra bits 31 is the one refused.
TEST(FastInflate, EveryLengthCodeInsideTheFastLoop) {
    static const int base[] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59,
                               67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    ModuleHarness h;
    for (int distance : {1, 3, 8, 12, 16, 20, 32, 33, 300}) {
        for (int i = 0; i < 29; ++i) {
            for (uint32_t x = 0; x < (1u << extra[i]); ++x) {
                BitWriter w;
                w.bits(1, 1);
                w.bits(1, 2);
                Bytes raw;
                for (int k = 0; k < 400; ++k) {
                    raw.push_back(static_cast<uint8_t>(k * 29 + 5));
                    fixed_symbol(w, raw.back());
                }
                fixed_symbol(w, 257 + i);
                w.bits(x, extra[i]);
                distance_fields(w, distance, fixed_distance_symbol);
                const int length = base[i] + static_cast<int>(x);
                for (int k = 0; k < length; ++k) raw.push_back(raw[raw.size() - static_cast<size_t>(distance)]);
                for (int k = 0; k < 400; ++k) {
                    raw.push_back(static_cast<uint8_t>(k * 7 + 1));
                    fixed_symbol(w, raw.back());
                }
                fixed_symbol(w, 256);
                const bool refused = i == 27 && x == 31;
                const InflateResult r = run_inflate(h, zlib_wrap(w.finish(), raw), static_cast<int64_t>(raw.size()));
                const std::string what = "symbol " + std::to_string(257 + i) + " extra " + std::to_string(x) +
                                         " distance " + std::to_string(distance);
                ASSERT_EQ(r.status, refused ? 64 : 0) << what << " reason " << r.reason;
                if (refused) EXPECT_EQ(r.reason, Reason::bad_length) << what;
                else EXPECT_TRUE(r.output == raw) << what;
            }
        }
    }
}

// Around the margins of the fast loop: every expected size near the stream's true size (the
// output margin) and every truncation of the input (the input margin), on streams whose last
// symbols are literals, matches or stored data. run_inflate fails them when the two decoders
// differ in result, reason or bytes.
TEST(FastInflate, MarginsAgainstTheReference) {
    ModuleHarness h;
    std::mt19937 rng(17);
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    for (int round = 0; round < 24; ++round) {
        Bytes raw(200 + rng() % 900);
        for (size_t i = 0; i < raw.size(); ++i)
            raw[i] = round % 2 ? static_cast<uint8_t>(rng() % 4) : static_cast<uint8_t>(i % 9 + (rng() & 1));
        const Bytes z = zlib_oracle::deflate(raw, round % 10, strategies[round % 4], 15, 1 + round % 9);
        const int64_t n = static_cast<int64_t>(raw.size());
        for (int64_t expected = std::max<int64_t>(0, n - 300); expected <= n + 40; ++expected) {
            const InflateResult r = run_inflate(h, z, expected);
            ASSERT_NE(r.status, DECODERS_DISAGREE) << "round " << round << " expected " << expected;
            ASSERT_EQ(r.status == 0, expected == n) << "round " << round << " expected " << expected;
        }
        for (size_t cut = 2; cut < z.size(); ++cut) {
            Bytes t(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(cut));
            const InflateResult r = run_inflate(h, t, n);
            ASSERT_EQ(r.status, 64) << "round " << round << " cut " << cut << " reason " << r.reason;
        }
    }
}

// Complete code lengths for `count` symbols whose longest code has exactly `longest` bits: short
// codes (none under `shortest` bits) for the low symbols, the longest for the high ones (long
// length and distance codes, so that a longest above the root reaches second-level tables on
// the match path).
std::vector<int> complete_lengths(int count, int longest, int shortest = 1) {
    std::vector<int> len(static_cast<size_t>(count), longest);
    int64_t room = (int64_t{1} << longest) - count;  // Kraft units of 2^-longest still free
    for (size_t i = 0; i + 1 < len.size() && room > 0; ++i)
        while (len[i] > shortest && (int64_t{1} << (longest - len[i])) <= room) {
            room -= int64_t{1} << (longest - len[i]);
            --len[i];
        }
    EXPECT_EQ(room, 0);
    return len;
}

// Symbols of a dynamic block written with its codes, and the bytes they stand for.
struct DynamicSymbols {
    BitWriter& w;
    const DynamicCodes& codes;
    Bytes& raw;
    void literal(int b) {
        dynamic_symbol(w, codes, b);
        raw.push_back(static_cast<uint8_t>(b));
    }
    void match(int length, int distance) {
        int i = LENGTH_SYMBOLS - 1;
        while (LENGTH_BASE[i] > length) --i;
        dynamic_symbol(w, codes, FIRST_LENGTH_SYMBOL + i);
        w.bits(static_cast<uint32_t>(length - LENGTH_BASE[i]), LENGTH_EXTRA[i]);
        int d = VALID_DIST_SYMBOLS - 1;
        while (DIST_BASE[d] > distance) --d;
        w.code(codes.dist_codes[static_cast<size_t>(d)], codes.dist_lengths[static_cast<size_t>(d)]);
        w.bits(static_cast<uint32_t>(distance - DIST_BASE[d]), DIST_EXTRA[d]);
        for (int k = 0; k < length; ++k) raw.push_back(raw[raw.size() - static_cast<size_t>(distance)]);
    }
};

// One dynamic block with literals and matches of every copy class, where the roots are full or
// not: the longest literal/length code below, at and above LITLEN_ROOT_BITS, and the longest
// distance code below, at and above DIST_ROOT_BITS (both full picks the fast loop's form with
// constant index widths). Each stream runs at every expected size near its true size and every
// truncation of its end, so that the margins fall at each kind of step.
TEST(FastInflate, RootWidthsAndMarginsAgainstTheReference) {
    ModuleHarness h;
    for (int lit_longest : {10, 11, 12}) {
        for (int dist_longest : {7, 8, 9}) {
            BitWriter w;
            const DynamicCodes codes =
                dynamic_header(w, true, complete_lengths(286, lit_longest), complete_lengths(30, dist_longest));
            Bytes raw;
            DynamicSymbols put{w, codes, raw};
            for (int k = 0; k < 300; ++k) put.literal((k * 53 + 7) % 256);
            for (int round = 0; round < 3; ++round)
                for (int distance : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100, 290})
                    for (int length : {3, 8, 16, 17, 32, 33, 64, 258}) {
                        put.match(length, distance);
                        put.literal((distance * 31 + length) % 256);
                    }
            for (int k = 0; k < 40; ++k) (k % 3 == 0) ? put.match(3 + k, 1 + k * 7) : put.literal(k * 5);
            dynamic_symbol(w, codes, END_OF_BLOCK);
            const Bytes z = zlib_wrap(w.finish(), raw);
            const int64_t n = static_cast<int64_t>(raw.size());
            const std::string what = "longest codes " + std::to_string(lit_longest) + " / " + std::to_string(dist_longest);
            const InflateResult whole = run_inflate(h, z, n);
            ASSERT_EQ(whole.status, 0) << what << " reason " << whole.reason;
            ASSERT_TRUE(whole.output == raw) << what;
            for (int64_t expected = n - 400; expected <= n + 40; ++expected) {
                const InflateResult r = run_inflate(h, z, expected);
                ASSERT_NE(r.status, DECODERS_DISAGREE) << what << " expected " << expected;
                ASSERT_EQ(r.status == 0, expected == n) << what << " expected " << expected;
            }
            for (size_t cut = z.size() - 60; cut < z.size(); ++cut) {
                const Bytes t(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(cut));
                const InflateResult r = run_inflate(h, t, n);
                ASSERT_EQ(r.status, 64) << what << " cut " << cut << " reason " << r.reason;
            }
        }
    }
}

// Literal/length code lengths for 286 symbols, a complete code of `symbols` of them whose
// longest code has `longest` bits, none shorter than `shortest`. Its shortest codes go to
// literals spread over the byte values (not only the low ones): byte (k * 167 + 255) % 256 takes
// the k-th shortest. A code of fewer than 257 symbols codes end of block and literals only.
std::vector<int> spread_literal_lengths(int symbols, int longest, int shortest = 1) {
    const std::vector<int> code = complete_lengths(symbols, longest, shortest);
    std::vector<int> lit(286, 0);
    const int literals = std::min(symbols - 1, 256);
    for (int k = 0; k < literals; ++k) lit[static_cast<size_t>((k * 167 + 255) % 256)] = code[static_cast<size_t>(k)];
    for (int k = literals; k < symbols; ++k) lit[static_cast<size_t>(256 + k - literals)] = code[static_cast<size_t>(k)];
    return lit;
}

// The pair root of a table gives, for every index, the literal the table gives there and,
// where the bits after that literal's code hold a second literal's whole code, that literal
// too, in both bits; every other entry is the table's own. The AVX2 form gives the same
// entries as the portable one. The gate takes a block to the pair root (given input enough)
// exactly where some entry holds two literals, also where a code shorter than every literal's
// belongs to another symbol.
TEST(PairRoot, EntriesAreTheTablesLiteralsTwoAtATime) {
    ModuleHarness h;
    const struct {
        int symbols, longest;
    } codes[] = {{2, 1}, {3, 2}, {8, 3}, {20, 5}, {286, 9}, {286, 10}, {286, 11}, {286, 12}, {286, 15}, {40, 15}};
    for (const auto& [symbols, longest] : codes) {
        for (const bool shortest_to_a_length : {false, true}) {
            std::vector<int> lit = spread_literal_lengths(symbols, longest);
            // Byte 255 has the shortest code; the last symbol after the literals has the longest.
            const size_t last = static_cast<size_t>(256 + symbols - std::min(symbols - 1, 256) - 1);
            if (shortest_to_a_length) std::swap(lit[255], lit[last]);
            const std::vector<uint8_t> lengths(lit.begin(), lit.end());
            LitLenDecodeTable t;
            ASSERT_EQ(build_decode_table(h.ctx(), lengths.data(), 286, Alphabet::litlen, 0, t, LITLEN_ROOT_BITS), 0);
            const int64_t n = int64_t{1} << t.root_bits;
            uint32_t portable[PAIR_ROOT_ENTRIES], fast[PAIR_ROOT_ENTRIES];
            build_pair_root_portable(t.entry, t.root_bits, portable);
            choose_kernels(h.ctx(), detect_cpu_features());
            h.ctx().kernels.build_pair_root(t.entry, t.root_bits, fast);  // the widest form found
            const uint32_t root_bits = static_cast<uint32_t>(t.root_bits);
            bool any_two = false;
            for (int64_t i = 0; i < n; ++i) {
                const std::string what =
                    std::to_string(symbols) + " symbols, longest " + std::to_string(longest) + " index " + std::to_string(i);
                ASSERT_EQ(fast[i], portable[i]) << what;
                const uint32_t e = t.entry[i], p = portable[i];
                if (entry_kind(e) != ENTRY_LITERAL) {
                    ASSERT_EQ(p, e) << what;
                    continue;
                }
                ASSERT_EQ(entry_kind(p), ENTRY_LITERAL) << what;
                ASSERT_EQ(entry_value(p) & 0xff, entry_value(e)) << what;
                const uint32_t first = entry_code_length(e);
                const uint32_t second = resolve(t, static_cast<uint32_t>(i) >> first);
                const bool two = entry_kind(second) == ENTRY_LITERAL && first + entry_code_length(second) <= root_bits;
                ASSERT_EQ(pair_literals(p), two ? 2u : 1u) << what;
                ASSERT_EQ(entry_length(p), first + (two ? entry_code_length(second) : 0)) << what;
                ASSERT_EQ(entry_value(p) >> 8, two ? entry_value(second) : 0) << what;
                any_two = any_two || two;
            }
            const std::string what = std::to_string(symbols) + " symbols, longest " + std::to_string(longest) +
                                     (shortest_to_a_length ? ", shortest code not a literal's" : "");
            ASSERT_EQ(pairs_pay(lengths.data(), t.root_bits, 1, 8), any_two) << what;
            ASSERT_FALSE(pairs_pay(lengths.data(), t.root_bits, 1, 9)) << what;
        }
    }
}

// Blocks long enough to switch to a pair root, and blocks that stop just before, at or after
// the switch: literal codes short enough that pairs pay, or not, matches between them, a short
// block before the long one and every expected size near the true one and truncations of the
// end (the margins fall at pair entries too).
TEST(FastInflate, PairRootBlocksAgainstTheReference) {
    ModuleHarness h;
    std::mt19937 rng(29);
    const struct {
        int longest, shortest;  // of the literal/length code
        bool pays;
    } codes_cases[] = {{11, 1, true}, {10, 1, true}, {12, 1, true}, {9, 6, false}};
    for (const auto& k : codes_cases) {
        const std::vector<int> lit = spread_literal_lengths(286, k.longest, k.shortest);
        const std::vector<uint8_t> lit_bytes(lit.begin(), lit.begin() + 256);
        std::vector<int> bytes_by_length(256);
        std::iota(bytes_by_length.begin(), bytes_by_length.end(), 0);
        std::sort(bytes_by_length.begin(), bytes_by_length.end(),
                  [&](int a, int b) { return lit[static_cast<size_t>(a)] < lit[static_cast<size_t>(b)]; });
        for (int64_t size : {PAIRS_AFTER - 200, PAIRS_AFTER + 300, 3 * PAIRS_AFTER + 5000, 40000L}) {
            const std::string what = "longest " + std::to_string(k.longest) + " size " + std::to_string(size);
            ASSERT_EQ(pairs_pay(lit_bytes.data(), std::min(k.longest, 11), PAIRS_AFTER, PAIRS_AFTER), k.pays) << what;
            BitWriter w;
            Bytes raw;
            // A short block first, so that the long one's switch is counted from its own start.
            DynamicCodes codes = dynamic_header(w, false, lit, complete_lengths(30, 6));
            DynamicSymbols put{w, codes, raw};
            // Mostly the shortest codes' literals, some longer ones, now and then a match.
            const auto body = [&](int64_t until) {
                while (static_cast<int64_t>(raw.size()) < until) {
                    const uint32_t r = rng() % 100;
                    if (r < 4 && raw.size() > 300)
                        put.match(3 + static_cast<int>(rng() % 40), 1 + static_cast<int>(rng() % 300));
                    else
                        put.literal(bytes_by_length[r < 80 ? rng() % 8 : rng() % 256]);
                }
            };
            body(700);
            dynamic_symbol(w, codes, END_OF_BLOCK);
            codes = dynamic_header(w, true, lit, complete_lengths(30, 6));
            body(700 + size);
            dynamic_symbol(w, codes, END_OF_BLOCK);
            const Bytes z = zlib_wrap(w.finish(), raw);
            const int64_t n = static_cast<int64_t>(raw.size());
            const InflateResult whole = run_inflate(h, z, n);
            ASSERT_EQ(whole.status, 0) << what << " reason " << whole.reason;
            ASSERT_TRUE(whole.output == raw) << what;
            for (int64_t expected = n - 400; expected <= n + 20; expected += (expected < n - 40 ? 7 : 1)) {
                const InflateResult r = run_inflate(h, z, expected);
                ASSERT_NE(r.status, DECODERS_DISAGREE) << what << " expected " << expected;
                ASSERT_EQ(r.status == 0, expected == n) << what << " expected " << expected;
            }
            for (size_t cut = z.size() - 40; cut < z.size(); ++cut) {
                const Bytes t(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(cut));
                ASSERT_EQ(run_inflate(h, t, n).status, 64) << what << " cut " << cut;
            }
        }
    }
}

// The root grows with the symbols a code declares: a handful of codes up to 15 bits builds a
// root of 8 index bits, not 11, and 128 symbols or more get the whole root. Built with the
// widest root, every code gets the root its longest code needs (at most 11 bits), and the
// same entry for every input.
TEST(DecodeTable, RootFollowsTheSymbolsDeclared) {
    ModuleHarness h;
    const struct {
        int symbols, longest;
        int64_t root;
        int64_t widest;
    } cases[] = {{16, 15, MIN_LIMITED_ROOT_BITS, LITLEN_ROOT_BITS},
                 {16, 10, MIN_LIMITED_ROOT_BITS, 10},
                 {64, 6, 6, 6},
                 {127, 15, 10, LITLEN_ROOT_BITS},
                 {128, 15, LITLEN_ROOT_BITS, LITLEN_ROOT_BITS}};
    for (const auto& k : cases) {
        const std::vector<int> code = complete_lengths(k.symbols, k.longest);
        const std::vector<uint8_t> lengths(code.begin(), code.end());
        LitLenDecodeTable t, wide;
        ASSERT_EQ(build_decode_table(h.ctx(), lengths.data(), k.symbols, Alphabet::code_length, 0, t, LITLEN_ROOT_BITS), 0);
        EXPECT_EQ(t.root_bits, k.root) << k.symbols << " symbols";
        EXPECT_EQ(t.widest_root_bits, k.widest) << k.symbols << " symbols";
        ASSERT_EQ(build_decode_table(h.ctx(), lengths.data(), k.symbols, Alphabet::code_length, 0, wide,
                                     LITLEN_ROOT_BITS, RootWidth::widest),
                  0);
        EXPECT_EQ(wide.root_bits, k.widest) << k.symbols << " symbols";
        EXPECT_EQ(wide.widest_root_bits, k.widest) << k.symbols << " symbols";
        // The same code either way.
        for (uint32_t bits = 0; bits < (1u << 15); ++bits) ASSERT_EQ(resolve(wide, bits), resolve(t, bits)) << bits;
    }
}

// Codes of few symbols get roots smaller than their longest code (down to 8 bits), so their
// long codes go through second-level tables even where the longest is under 11 bits; a block
// that goes on past PAIRS_AFTER bytes has its code built again with the widest root there, and
// its codes up to 11 bits then take one lookup. Blocks of n coded literals (and end of block)
// whose longest code is as long as n allows, every coded literal used, short ones and ones that
// pass the rebuild, decode as the reference decodes them at every expected size near the true
// one and every truncation of the end; so do short floods of blocks that each declare long codes.
TEST(FastInflate, CodesOfFewSymbolsAgainstTheReference) {
    ModuleHarness h;
    for (int n : {3, 9, 12, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 129, 255})
    for (int literals : {400, static_cast<int>(PAIRS_AFTER) + 700}) {
        const int longest = std::min(15, n - 1);
        const std::vector<int> coded = complete_lengths(n, longest);
        std::vector<int> lit(257, 0);
        for (int i = 0; i + 1 < n; ++i) lit[static_cast<size_t>(i)] = coded[static_cast<size_t>(i)];
        lit[256] = coded[static_cast<size_t>(n - 1)];
        BitWriter w;
        const DynamicCodes codes = dynamic_header(w, true, lit, {0});
        Bytes raw;
        const int step = std::gcd(7, n - 1) == 1 ? 7 : 11;  // every literal, not in code order
        for (int k = 0; k < literals; ++k) {
            const int b = (k * step) % (n - 1);
            dynamic_symbol(w, codes, b);
            raw.push_back(static_cast<uint8_t>(b));
        }
        dynamic_symbol(w, codes, END_OF_BLOCK);
        const Bytes z = zlib_wrap(w.finish(), raw);
        const int64_t size = static_cast<int64_t>(raw.size());
        const std::string what =
            std::to_string(n) + " symbols, longest " + std::to_string(longest) + ", " + std::to_string(literals) + " literals";
        const InflateResult whole = run_inflate(h, z, size);
        ASSERT_EQ(whole.status, 0) << what << " reason " << whole.reason;
        ASSERT_TRUE(whole.output == raw) << what;
        for (int64_t expected = size - 80; expected <= size + 20; ++expected)
            ASSERT_NE(run_inflate(h, z, expected).status, DECODERS_DISAGREE) << what << " expected " << expected;
        for (size_t cut = z.size() - 30; cut < z.size(); ++cut) {
            const Bytes t(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(cut));
            ASSERT_EQ(run_inflate(h, t, size).status, 64) << what << " cut " << cut;
        }
    }
    const struct {
        const char* name;
        Bytes z;
    } floods[] = {{"15-bit codes", long_code_stream(300)},
                  {"11-bit codes", eleven_bit_code_stream(300)},
                  {"260 symbols", many_symbol_code_stream(300)},
                  {"273 symbols one by one", lengths_one_by_one_stream(300)},
                  {"273 symbols as runs", eight_and_nine_runs_stream(300)}};
    for (const auto& f : floods) {
        const InflateResult r = run_inflate(h, f.z, 300);
        ASSERT_EQ(r.status, 0) << f.name << " reason " << r.reason;
        EXPECT_TRUE(r.output == Bytes(300, 0)) << f.name;
    }
}

// Streams whose DEFLATE data is shorter than a refill word, or not much longer: every refill
// near the end loads from the copy of the last bytes before the trailer. Each stream, every
// one-bit change of its DEFLATE data and every expected size near its own, with bytes that are
// not zero lying behind the stream in the input area, decode as the reference decodes them.
TEST(FastInflate, ShortStreamsNearTheEndOfTheInput) {
    ModuleHarness h;
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY};
    for (size_t size = 0; size <= 24; ++size) {
        Bytes raw(size);
        for (size_t i = 0; i < size; ++i) raw[i] = static_cast<uint8_t>(i % 3 == 0 ? 7 : i * 29);
        for (int level : {0, 1, 9}) {
            for (int strategy : strategies) {
                const Bytes z = zlib_oracle::deflate(raw, level, strategy);
                const int64_t n = static_cast<int64_t>(size);
                const std::string what = "size " + std::to_string(size) + " level " + std::to_string(level) +
                                         " strategy " + std::to_string(strategy);
                const auto run = [&](const Bytes& stream, int64_t expected) {
                    std::memset(h.block().zlib_buffer + stream.size(), 0xA5, 16);
                    return run_inflate(h, stream, expected);
                };
                const InflateResult whole = run(z, n);
                ASSERT_EQ(whole.status, 0) << what << " reason " << whole.reason;
                ASSERT_TRUE(whole.output == raw) << what;
                for (int64_t expected = 0; expected <= n + 3; ++expected)
                    ASSERT_NE(run(z, expected).status, DECODERS_DISAGREE) << what << " expected " << expected;
                for (size_t bit = 16; bit < 8 * (z.size() - 4); ++bit) {
                    Bytes t = z;
                    t[bit / 8] = static_cast<uint8_t>(t[bit / 8] ^ (1u << (bit % 8)));
                    ASSERT_NE(run(t, n).status, DECODERS_DISAGREE) << what << " bit " << bit;
                }
                for (size_t cut = 8; cut < z.size(); ++cut)
                    ASSERT_NE(run(Bytes(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(cut)), n).status,
                              DECODERS_DISAGREE)
                        << what << " cut " << cut;
            }
        }
    }
}

// A fast step may write up to four literals and then a match whose copy passes its end. Near the
// output margin, with every copy class, long matches and the match at every offset from the
// refills, nothing lands past the expected size (bytes there keep their values) on either path
// of the table-driven decoder, and the output is the input.
TEST(FastInflate, LiteralsThenLongestMatchAtTheOutputMargin) {
    ModuleHarness h;
    std::mt19937 rng(5);
    for (int distance : {1, 2, 3, 4, 5, 8, 12, 16, 24, 32, 40, 64}) {
        for (int prefix = 100; prefix < 110; ++prefix) {
            for (int tail = 30; tail <= 90; ++tail) {
                Bytes raw(static_cast<size_t>(prefix));
                for (uint8_t& b : raw) b = static_cast<uint8_t>(rng());
                const int length = tail % 2 ? 258 : 200 + tail;
                for (int k = 0; k < length; ++k) raw.push_back(raw[raw.size() - static_cast<size_t>(distance)]);
                for (int k = 0; k < tail; ++k) raw.push_back(static_cast<uint8_t>(rng()));
                const Bytes z = zlib_oracle::deflate(raw, 9, Z_FIXED);
                const std::string what = "distance " + std::to_string(distance) + " prefix " + std::to_string(prefix) +
                                         " tail " + std::to_string(tail);
                ASSERT_TRUE(inflates_within_its_output(h, z, raw, 96)) << what;
            }
        }
    }
}

// The same with pair root entries: four entries of two literals each and then a longest match
// in one fast step, the step starting at every offset near the output margin. The eight bytes
// are more than the margin keeps for literals before a match: the step has to test the output
// again before it copies the match.
TEST(FastInflate, PairLiteralsThenLongestMatchAtTheOutputMargin) {
    ModuleHarness h;
    const std::vector<int> lit = spread_literal_lengths(286, 11);
    // The two shortest literal codes: each entry of the pair root holds both.
    const int a = 255, b = (167 + 255) % 256;
    ASSERT_LE(lit[static_cast<size_t>(a)] + lit[static_cast<size_t>(b)], 5);
    const int slow = static_cast<int>(std::max_element(lit.begin(), lit.begin() + 256) - lit.begin());
    for (int distance : {1, 2, 3, 8, 16, 32}) {
        for (int tail = 50; tail <= 70; ++tail) {
            BitWriter w;
            const DynamicCodes codes = dynamic_header(w, true, lit, complete_lengths(30, 6));
            Bytes raw;
            DynamicSymbols put{w, codes, raw};
            // Past the switch to the pair root, then a match that ends a step, 4 pair entries
            // (after 0 or 1 whole steps of them) and the longest match.
            for (int k = 0; k < PAIRS_AFTER + 1000; ++k) put.literal(k % 2 ? a : b);
            put.match(3, distance);
            for (int k = 0; k < (tail % 2 ? 8 : 18); ++k) put.literal(k % 2 ? b : a);
            put.match(MAX_MATCH, distance);
            // Long codes behind it, so that the input margin does not end the fast loop first.
            for (int k = 0; k < tail; ++k) put.literal(slow);
            dynamic_symbol(w, codes, END_OF_BLOCK);
            const Bytes z = zlib_wrap(w.finish(), raw);
            const std::string what = "distance " + std::to_string(distance) + " tail " + std::to_string(tail);
            ASSERT_NE(run_inflate(h, z, static_cast<int64_t>(raw.size())).status, DECODERS_DISAGREE) << what;
            ASSERT_TRUE(inflates_within_its_output(h, z, raw, 96)) << what;
        }
    }
}

// Streams of 16 blocks of each flood kind, cut after every byte: the first headers lie far
// enough inside the input that no read of theirs can reach its end, the last ones near it or
// past it, so the header reads are held against the reference on each side of every
// end-of-input test.
TEST(FastInflate, FloodHeadersCutAtEveryByte) {
    ModuleHarness h;
    const struct {
        const char* name;
        Bytes z;
        int64_t size;
    } streams[] = {{"one-bit literals", one_bit_literal_stream(48, 3), 48},
                   {"15-bit codes", long_code_stream(16), 16},
                   {"11-bit codes", eleven_bit_code_stream(16), 16},
                   {"260 symbols", many_symbol_code_stream(16), 16},
                   {"273 symbols one by one", lengths_one_by_one_stream(16), 16},
                   {"273 symbols as runs", eight_and_nine_runs_stream(16), 16}};
    for (const auto& s : streams) {
        ASSERT_EQ(run_inflate(h, s.z, s.size).status, 0) << s.name;
        for (size_t cut = 2; cut < s.z.size(); ++cut) {
            const Bytes t(s.z.begin(), s.z.begin() + static_cast<std::ptrdiff_t>(cut));
            const InflateResult r = run_inflate(h, t, s.size);
            ASSERT_NE(r.status, DECODERS_DISAGREE) << s.name << " cut " << cut;
            ASSERT_EQ(r.status, 64) << s.name << " cut " << cut;
        }
    }
}

// A header that sends its lengths one by one, then a run of zeros that passes the last length
// (after 140, 200 or 271 lengths), far inside the input: refused as the reference refuses it.
TEST(FastInflate, LengthsOneByOneThenARepeatTooLong) {
    ModuleHarness h;
    const std::vector<int> lit = eight_and_nine_bit_code();
    std::vector<int> cl(19, 0);
    cl[8] = 1, cl[9] = 2, cl[0] = cl[18] = 3;
    for (size_t before : {140, 200, 271}) {
        std::vector<LengthItem> items;
        for (size_t i = 0; i < before; ++i) items.push_back({lit[i], 0, 0});
        items.push_back({18, 127, 7});  // 138 zeros, more than are left
        BitWriter w;
        dynamic_block_of_items(w, false, lit, {0}, items, cl);
        // Valid blocks behind it, so that the header lies far from the end of the input.
        const Bytes rest = lengths_one_by_one_stream(40);
        const Bytes z = zlib_wrap(w.finish(), Bytes(41, 0));
        Bytes stream(z.begin(), z.end() - 4);
        stream.insert(stream.end(), rest.begin() + 2, rest.end());
        const InflateResult r = run_inflate(h, stream, 41);
        ASSERT_NE(r.status, DECODERS_DISAGREE) << before;
        ASSERT_EQ(r.status, 64) << before;
        EXPECT_EQ(r.reason, Reason::repeat_too_long) << before;
    }
}

// Headers whose lengths come in short code-length codes, so that most lengths are read two at a
// time: an odd or even number of lengths (a last length with a short code must not take the
// bits that follow it), repeats between the plain lengths, codes of which only some pairs fit
// one lookup, and a code the lengths oversubscribe. Sixteen blocks each: the input behind the
// first headers holds 14 bits for each of their lengths, so they are read without end tests
// (where pairs are taken), and a header that took one bit too many or too few would decode the
// next block wrongly.
TEST(FastInflate, HeaderLengthsReadTwoAtATime) {
    ModuleHarness h;
    const std::vector<int> lit = eight_and_nine_bit_code();
    std::vector<int> oversubscribed = lit;
    oversubscribed[1] = 8;  // one 9 made an 8: the code no longer fits
    // The lengths one by one, or with each run of a length's later copies (from the 40th length
    // on) sent as one repeat of the length before.
    const auto items_for = [](const std::vector<int>& lengths, bool repeats) {
        std::vector<LengthItem> items;
        for (size_t i = 0; i < lengths.size();) {
            size_t run = 1;
            while (i + run < lengths.size() && lengths[i + run] == lengths[i] && run < 7) ++run;
            items.push_back({lengths[i], 0, 0});
            if (repeats && i >= 40 && run >= 4) {
                items.push_back({16, static_cast<int>(run - 4), 2});  // the run's other run - 1 copies
                i += run;
                continue;
            }
            ++i;
        }
        return items;
    };
    std::vector<int> short_codes(19, 0), mixed_codes(19, 0);
    short_codes[8] = 1, short_codes[9] = short_codes[0] = 2;                     // every pair fits
    mixed_codes[8] = 1, mixed_codes[9] = 2, mixed_codes[0] = mixed_codes[16] = 3;  // some do not
    const struct {
        const char* name;
        std::vector<int> lit, dist, cl;
        bool repeats;
        int64_t status;
        Reason reason;
    } cases[] = {
        {"274 lengths, every pair fits", lit, {0}, short_codes, false, 0, Reason::none},
        {"275 lengths, every pair fits", lit, {0, 0}, short_codes, false, 0, Reason::none},
        {"276 lengths, some pairs fit", lit, {0, 0, 0}, mixed_codes, false, 0, Reason::none},
        {"275 lengths, some pairs fit", lit, {0, 0}, mixed_codes, false, 0, Reason::none},
        {"275 lengths with repeats", lit, {0, 0}, mixed_codes, true, 0, Reason::none},
        {"274 lengths with repeats", lit, {0}, mixed_codes, true, 0, Reason::none},
        {"oversubscribed", oversubscribed, {0}, short_codes, false, 64, Reason::huffman_oversubscribed},
    };
    for (const auto& t : cases) {
        std::vector<int> lengths = t.lit;
        lengths.insert(lengths.end(), t.dist.begin(), t.dist.end());
        const std::vector<LengthItem> items = items_for(lengths, t.repeats);
        BitWriter w;
        constexpr int blocks = 16;
        for (int b = 0; b < blocks; ++b) dynamic_block_of_items(w, b == blocks - 1, t.lit, t.dist, items, t.cl);
        const InflateResult r = run_inflate(h, zlib_wrap(w.finish(), Bytes(blocks, 0)), blocks);
        ASSERT_NE(r.status, DECODERS_DISAGREE) << t.name;
        ASSERT_EQ(r.status, t.status) << t.name << " reason " << r.reason;
        EXPECT_EQ(r.reason, t.reason) << t.name;
        if (t.status == 0) {
            EXPECT_TRUE(r.output == Bytes(blocks, 0)) << t.name;
        }
    }
}

// Floods of tiny dynamic blocks, each declaring its own tables: the same bytes as the reference,
// and a table build that does not depend on how large a table could be.
TEST(FastInflate, TinyDynamicBlocks) {
    BitWriter w;
    Bytes raw;
    const int blocks = 300;
    for (int b = 0; b < blocks; ++b) {
        std::vector<int> lit(257, 0), dist(1 + b % 30, 0);
        const int sym = b % 256;
        lit[static_cast<size_t>(sym)] = 1;
        lit[256] = 1;
        dist[0] = b % 2;  // alternately an empty distance code and a one-symbol one
        const DynamicCodes codes = dynamic_header(w, b == blocks - 1, lit, dist);
        for (int k = 0; k < b % 7; ++k) {
            dynamic_symbol(w, codes, sym);
            raw.push_back(static_cast<uint8_t>(sym));
        }
        dynamic_symbol(w, codes, 256);
    }
    const InflateResult r = run_inflate(zlib_wrap(w.finish(), raw), static_cast<int64_t>(raw.size()));
    ASSERT_EQ(r.status, 0) << r.reason;
    EXPECT_TRUE(r.output == raw);
}

// Blocks that each switch to a pair root just before they end, one after another, and the last
// one cut short: every block's root is its own, never the block before's.
TEST(FastInflate, PairRootInEveryBlock) {
    for (size_t per_block : {size_t{PAIRS_AFTER} + 33, size_t{PAIRS_AFTER} + 300}) {
        const Bytes z = short_literal_block_stream(30000, per_block);
        const InflateResult r = run_inflate(z, 30000);
        ASSERT_EQ(r.status, 0) << per_block << " reason " << r.reason;
        EXPECT_TRUE(r.output == Bytes(30000, 0)) << per_block;
    }
}

}  // namespace
