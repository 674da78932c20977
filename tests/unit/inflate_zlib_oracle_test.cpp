// The decoder against zlib, used as a test oracle only: zlib's own streams over varied data,
// settings and window sizes; a table of corruptions; and randomized mutations.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "fuzz/inflate_differences.h"
#include "tests/support/deflate_writer.h"
#include "tests/support/inflate_harness.h"
#include "tests/support/zlib_oracle.h"

namespace {

Bytes sample_data(int kind, size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes d(n);
    switch (kind) {
        case 0: {  // text
            const char* words[] = {"the ", "sampler ", "frame ", "canvas ", "delay ", "of ", "APNG ", "\n"};
            d.clear();
            while (d.size() < n) {
                const char* w = words[rng() % 8];
                d.insert(d.end(), w, w + strlen(w));
            }
            d.resize(n);
            break;
        }
        case 1:  // noise
            for (auto& b : d) b = static_cast<uint8_t>(rng());
            break;
        case 2:  // runs
            for (size_t i = 0; i < n;) {
                const uint8_t v = static_cast<uint8_t>(rng() % 4);
                for (size_t r = rng() % 300; r > 0 && i < n; --r) d[i++] = v;
            }
            break;
        default: {  // PNG-like filtered scanlines of a gradient
            const size_t stride = 1 + 4 * 37;
            for (size_t i = 0; i < n; ++i)
                d[i] = i % stride == 0 ? static_cast<uint8_t>((i / stride) % 5) : static_cast<uint8_t>((i % stride) / 3 + (i / stride));
        }
    }
    return d;
}

TEST(InflateAgainstZlib, ZlibStreamsInflateToZlibBytes) {
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    ModuleHarness h;
    int streams = 0;
    for (int kind = 0; kind < 4; ++kind) {
        for (size_t n : {size_t{0}, size_t{1}, size_t{300}, size_t{70000}}) {
            const Bytes data = sample_data(kind, n, static_cast<uint32_t>(kind * 1000 + n));
            for (int level = 0; level <= 9; ++level) {
                for (int strategy : strategies) {
                    for (int wbits = 9; wbits <= 15; wbits += (n > 1000 ? 3 : 6)) {
                        const Bytes z = zlib_oracle::deflate(data, level, strategy, wbits);
                        const InflateResult r = run_inflate(h, z, static_cast<int64_t>(data.size()));
                        ASSERT_EQ(r.status, 0) << "kind " << kind << " n " << n << " level " << level
                                               << " strategy " << strategy << " wbits " << wbits
                                               << " reason " << r.reason;
                        ASSERT_TRUE(r.output == data);
                        ++streams;
                    }
                }
            }
        }
    }
    EXPECT_GT(streams, 500);
}

TEST(InflateAgainstZlib, Corruptions) {
    const Bytes data = sample_data(0, 5000, 7);
    const Bytes z = zlib_oracle::deflate(data, 6, Z_DEFAULT_STRATEGY, 15);
    const int64_t n = static_cast<int64_t>(data.size());
    struct Case {
        const char* name;
        std::function<Bytes(Bytes)> corrupt;
        int64_t expected_size;
    } cases[] = {
        {"truncated by one byte", [](Bytes b) { b.pop_back(); return b; }, n},
        {"truncated to the header", [](Bytes b) { b.resize(8); return b; }, n},
        {"trailer missing", [](Bytes b) { b.resize(b.size() - 4); return b; }, n},
        {"one byte appended", [](Bytes b) { b.push_back(0); return b; }, n},
        {"CM flipped", [](Bytes b) { b[0] ^= 0x01; return b; }, n},
        {"CINFO raised to 8", [](Bytes b) { b[0] = 0x88; return b; }, n},
        {"FCHECK broken", [](Bytes b) { b[1] ^= 0x01; return b; }, n},
        {"BTYPE set to 3", [](Bytes b) { b[2] |= 0x06; return b; }, n},
        {"Adler flipped", [](Bytes b) { b.back() ^= 0x80; return b; }, n},
        {"expected size one less", [](Bytes b) { return b; }, n - 1},
        {"expected size one more", [](Bytes b) { return b; }, n + 1},
    };
    for (const Case& k : cases) {
        const Bytes bad = k.corrupt(z);
        const InflateResult r = run_inflate(bad, k.expected_size);
        EXPECT_EQ(r.status, 64) << k.name;
    }
}

// Mutated streams: never a trap; where this decoder accepts, zlib agrees on the bytes (or
// refuses the stream for a reason this decoder is more lenient about).
TEST(InflateAgainstZlib, RandomMutationsNeverTrap) {
    std::mt19937 rng(12345);
    ModuleHarness h;
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        const Bytes data = sample_data(round % 4, 20 + rng() % 2000, static_cast<uint32_t>(round));
        Bytes z = zlib_oracle::deflate(data, static_cast<int>(rng() % 10), Z_DEFAULT_STRATEGY, 15);
        const int flips = 1 + static_cast<int>(rng() % 3);
        for (int f = 0; f < flips; ++f) {
            const size_t at = 2 + rng() % (z.size() - 6);  // the DEFLATE data, header and trailer kept
            z[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        }
        const InflateResult r = run_inflate(h, z, static_cast<int64_t>(data.size()));
        ASSERT_TRUE(r.status == 0 || r.status == 64) << "round " << round << " status " << r.status;
        if (r.status != 0) continue;
        ++accepted;
        const zlib_oracle::Verdict zv = zlib_oracle::inflate(z, data.size() + 1);
        if (zv.accepted) {
            EXPECT_TRUE(zv.output == r.output) << "round " << round;
        }
    }
    // Most flips hit literal bits and keep the stream decodable but break the Adler-32.
    EXPECT_LT(accepted, 3000);
}

// The same mutations, but with the trailer repaired to the Adler-32 of what zlib decodes, so
// that both decoders get past the checksum. Where zlib accepts, this decoder must give the same
// bytes or refuse for one of its intended, stricter rules.
TEST(InflateAgainstZlib, RepairedMutationsAgreeWithZlib) {
    std::mt19937 rng(777);
    ModuleHarness h;
    int both = 0;
    for (int round = 0; round < 3000; ++round) {
        const Bytes data = sample_data(round % 4, 20 + rng() % 3000, static_cast<uint32_t>(round + 99));
        Bytes z = zlib_oracle::deflate(data, static_cast<int>(rng() % 10), Z_DEFAULT_STRATEGY, 15);
        const size_t at = 2 + rng() % (z.size() - 6);
        z[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        const zlib_oracle::Verdict raw = zlib_oracle::inflate(z.data() + 2, z.size() - 6, 1 << 20, -15);
        if (!raw.accepted) continue;
        const Bytes& zout = raw.output;
        const uint32_t a = adler(zout);
        for (int k = 0; k < 4; ++k) z[z.size() - 4 + k] = static_cast<uint8_t>(a >> (24 - 8 * k));
        const InflateResult r = run_inflate(h, z, static_cast<int64_t>(zout.size()));
        ASSERT_TRUE(r.status == 0 || r.status == 64);
        if (r.status == 0) {
            ++both;
            EXPECT_TRUE(r.output == zout) << "round " << round;
        } else {
            // zlib is more lenient only in the listed points.
            const zlib_oracle::Verdict zv = zlib_oracle::inflate(z, zout.size() + 1);
            EXPECT_TRUE(fuzz::explained(false, r.reason, zv, static_cast<int64_t>(zout.size())))
                << "round " << round << " reason " << r.reason;
        }
    }
    EXPECT_GT(both, 100);
}

}  // namespace
