// The reference decoder's table-assisted symbol decoding against its bit-serial one: same
// result, same reason, same final bit and output positions, same bytes, on zlib's streams and
// on mutations of them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "inflate/reference_fast_table.h"
#include "inflate/reference_huffman.h"
#include "tests/support/apng_writer.h"
#include "tests/support/inflate_harness.h"
#include "tests/support/zlib_oracle.h"

namespace {

// Decodes the same input in two ways and requires that the results cannot be told apart. The first
// test sends 1500 streams, half of them damaged, through decode, where a flag in the context
// selects the decoder, and compares the two Outcomes field by field. The second works one symbol
// at a time: it builds both kinds of table from hand-written lengths and starts decode_symbol and
// decode_symbol_fast at the same bit.
struct Outcome {
    int64_t status;
    Reason reason;
    int64_t bit_pos, out_pos;
    Bytes output;
};

// The harness is reused between streams, so the last reason must be cleared or an earlier
// rejection would be reported again. Bytes of a longer earlier stream may remain behind z; both
// harnesses receive the same sequence of streams, so they hold the same leftovers.
Outcome decode(ModuleHarness& h, const Bytes& z, int64_t expected, bool bit_serial) {
    h.ctx().bit_serial_decoding = bit_serial;
    h.ctx().last_reject = Reason::none;
    std::memcpy(h.block().zlib_buffer, z.data(), z.size());
    Outcome o{};
    o.status = reference_inflate_zlib_stream(h.ctx(), static_cast<int64_t>(z.size()), expected);
    o.reason = h.reason();
    o.bit_pos = h.block().bit_pos;
    o.out_pos = h.block().out_pos;
    o.output.assign(h.block().scanline_buffer, h.block().scanline_buffer + o.out_pos);
    return o;
}

TEST(FastDecode, SameAsBitSerialOnStreamsAndMutations) {
    std::mt19937 rng(31);
    ModuleHarness fast_harness, serial_harness;
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    for (int n = 0; n < 1500; ++n) {
        Bytes raw(2100 + rng() % 6000);  // long enough for the lookup tables to be used
        const int kind = n % 3;
        for (size_t i = 0; i < raw.size(); ++i)
            raw[i] = kind == 0 ? static_cast<uint8_t>(rng()) : kind == 1 ? static_cast<uint8_t>(i / 7 % 13) : static_cast<uint8_t>((i * i) >> 5);
        Bytes z = zlib_oracle::deflate(raw, static_cast<int>(n % 10), strategies[n % 5]);
        if (n % 2 == 1) {
            // Flips up to four bits but spares the two zlib header bytes, since damage there could
            // end the decoding before any symbol is read.
            for (int f = 1 + static_cast<int>(rng() % 4); f > 0; --f) z[2 + rng() % (z.size() - 2)] ^= static_cast<uint8_t>(1u << (rng() % 8));
            if (rng() % 3 == 0) z.resize(std::max<size_t>(8, z.size() - rng() % 20));
        }
        // Every seventh stream is asked for one byte more than was compressed, so the length
        // mismatch is compared too.
        const int64_t expected = static_cast<int64_t>(raw.size()) + (n % 7 == 3 ? 1 : 0);
        const Outcome fast = decode(fast_harness, z, expected, false);
        const Outcome serial = decode(serial_harness, z, expected, true);
        ASSERT_EQ(fast.status, serial.status) << n;
        ASSERT_EQ(fast.reason, serial.reason) << n;
        ASSERT_EQ(fast.bit_pos, serial.bit_pos) << n;
        ASSERT_EQ(fast.out_pos, serial.out_pos) << n;
        ASSERT_TRUE(fast.output == serial.output) << n;
    }
}

// Codes near the end of the input and codes longer than the table: the lookup steps aside.
TEST(FastDecode, IncompleteAndLongCodesFallBack) {
    ModuleHarness h;
    // A distance code with one length-1 symbol (3) and a literal/length code with lengths up
    // to 15.
    std::vector<int> lengths = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15};
    // Lengths 1 to 14 and two of 15 fill the code space exactly: 1/2 + 1/4 + ... + 1/2^15 + 1/2^15
    // = 1.
    for (size_t i = 0; i < lengths.size(); ++i) h.block().code_lengths[i] = static_cast<uint8_t>(lengths[i]);
    ASSERT_EQ(build_huffman_table(h.ctx(), LITLEN_TABLE, 0, 16, 0), 0);
    for (int i = 0; i < 30; ++i) h.block().code_lengths[100 + i] = i == 3 ? 1 : 0;
    ASSERT_EQ(build_huffman_table(h.ctx(), DIST_TABLE, 100, 30, 0), 0);
    FastTable lit, dist;
    build_fast_table(h.ctx(), LITLEN_TABLE, lit);
    build_fast_table(h.ctx(), DIST_TABLE, dist);
    std::mt19937 rng(4);
    for (int n = 0; n < 20000; ++n) {
        for (int k = 0; k < 8; ++k) h.block().zlib_buffer[k] = static_cast<uint8_t>(rng());
        const int64_t limit = 8 * (1 + static_cast<int64_t>(rng() % 4));
        // A start past the limit is clamped to it: with limit 8 and start 11 both decoders begin
        // with no bits left.
        const int64_t start = static_cast<int64_t>(rng() % 12);
        for (int64_t table : {LITLEN_TABLE, DIST_TABLE}) {
            h.block().bit_limit = limit;
            h.block().bit_pos = std::min(start, limit);
            const int64_t serial = decode_symbol(h.ctx(), table);
            const int64_t serial_pos = h.block().bit_pos;
            // The bit-serial call moved the position, so it is set back before the second decoder
            // runs.
            h.block().bit_pos = std::min(start, limit);
            const int64_t fast = decode_symbol_fast(h.ctx(), table, table == DIST_TABLE ? dist : lit);
            ASSERT_EQ(fast, serial) << n;
            ASSERT_EQ(h.block().bit_pos, serial_pos) << n;
        }
    }
}

}  // namespace
