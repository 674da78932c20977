// Differential corpus: zlib streams (every level, strategy and window size over varied data,
// plus mutations of them) decoded by this decoder (table-driven), by the reference decoder, by
// zlib and by libdeflate. The two decoders of this project must agree in result, reason and
// every byte; every disagreement with a peer must be on the written list of intended
// differences. The program counts the outcomes by kind and fails on anything else.
//   differential_inflate [streams]      (default 100000)
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>

#include "fuzz/inflate_differences.h"
#include "tests/support/deflate_writer.h"
#include "tests/support/inflate_harness.h"
#include "tests/support/zlib_oracle.h"

namespace {

// Picks one of five data shapes at random, so that literals, long runs, short matches and row-like
// repeats are all compressed. With n of 0 the loops do nothing and the result is empty.
Bytes make_data(std::mt19937& rng, size_t n) {
    Bytes d(n);
    switch (rng() % 5) {
        case 0:
            for (auto& b : d) b = static_cast<uint8_t>(rng());
            break;
        case 1:
            for (size_t i = 0; i < n;) {
                const uint8_t v = static_cast<uint8_t>(rng() % 3);
                for (size_t r = 1 + rng() % 400; r > 0 && i < n; --r) d[i++] = v;
            }
            break;
        case 2: {
            const char* text = "an animated frame is shown until its delay ends; ";
            // The text is 49 characters, so index 49 is its terminating zero and % 50 stays inside
            // the array. Steps of 7 share no factor with 50, so 50 bytes visit each index once,
            // and i / 50 then shifts the start by one: byte 0 takes index 0, byte 50 takes index
            // 351 % 50 = 1.
            for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(text[(i * 7 + i / 50) % 50]);
            break;
        }
        case 3: {
            // Shaped like PNG scanlines: a filter byte of 0 to 4, then 4 to 256 bytes in steps of
            // four.
            const size_t stride = 1 + 4 * (1 + rng() % 64);
            for (size_t i = 0; i < n; ++i)
                d[i] = i % stride == 0 ? static_cast<uint8_t>(rng() % 5) : static_cast<uint8_t>(i % stride + (rng() & 3));
            break;
        }
        default:
            for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>((i * i) >> 7);
    }
    return d;
}

// Flips one to three bits in [from, to); an empty range changes nothing. The same bit can be drawn
// twice, which puts it back.
void flip_bits(std::mt19937& rng, Bytes& z, size_t from, size_t to) {
    if (to <= from) return;
    for (int f = 1 + static_cast<int>(rng() % 3); f > 0; --f)
        z[from + rng() % (to - from)] ^= static_cast<uint8_t>(1u << (rng() % 8));
}

}  // namespace

int main(int argc, char** argv) {
    // A count of 0, or text that atol reads as 0, skips the loop and exits with success.
    const long total = argc > 1 ? atol(argv[1]) : 100000;
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    std::mt19937 rng(2026);
    std::map<std::string, long> kinds;
    long unexplained = 0;
    ModuleHarness h;
    for (long n = 0; n < total; ++n) {
        // One stream in five may reach 99,999 bytes; the others stay below 3,000. Either draw can
        // give empty data.
        const Bytes data = make_data(rng, rng() % 5 == 0 ? rng() % 100000 : rng() % 3000);
        // The digits of n choose the settings, so 350 consecutive streams take each mix of level,
        // strategy and window once. For n = 1234: level 4, strategy index 123 % 5 = 3 (Z_RLE),
        // window bits 9 + 24 % 7 = 12.
        Bytes z = zlib_oracle::deflate(data, static_cast<int>(n % 10), strategies[(n / 10) % 5], 9 + static_cast<int>((n / 50) % 7), 1 + static_cast<int>(n % 9));
        int64_t expected = static_cast<int64_t>(data.size());
        switch (n % 4) {
            case 0:  // as zlib wrote it
                break;
            case 1: {  // flipped bits in the DEFLATE data, trailer repaired to what zlib decodes
                // The range leaves out the two header bytes and the four Adler-32 bytes.
                flip_bits(rng, z, 2, z.size() - 4);
                const zlib_oracle::Verdict zv = zlib_oracle::inflate(z.data() + 2, z.size() - 6, 1 << 21, -15);
                const Bytes& raw = zv.output;
                // Without a matching checksum and size, nearly every flipped stream would be
                // refused at its end, and differences in decoding would not show. If zlib refuses
                // the data, the old trailer and size stay.
                if (zv.accepted) {
                    const uint32_t a = adler(raw);
                    for (int k = 0; k < 4; ++k) z[z.size() - 4 + k] = static_cast<uint8_t>(a >> (24 - 8 * k));
                    expected = static_cast<int64_t>(raw.size());
                }
                break;
            }
            case 2:  // flipped bits anywhere, truncation, an appended byte
                flip_bits(rng, z, 0, z.size());
                // Cuts off 0 to 4 bytes; the modulus never exceeds the size, so at least one byte
                // is left.
                if (rng() % 4 == 0) z.resize(z.size() - rng() % std::min<size_t>(z.size(), 5));
                if (rng() % 4 == 0) z.push_back(static_cast<uint8_t>(rng()));
                break;
            default: {  // a smaller window declared than the encoder used
                const int cinfo = z[0] >> 4;
                if (cinfo > 0) {
                    // The new value lies between 0 and cinfo - 1, while the data may still hold
                    // distances that reach beyond the smaller window.
                    z[0] = static_cast<uint8_t>(((cinfo - 1 - static_cast<int>(rng() % cinfo)) << 4) | 8);
                    // Clears the five check bits, then counts up until the header is a multiple of
                    // 31. That takes at most 30 steps, so the bits above are not touched. For
                    // example 78 9C with cinfo lowered to 5 becomes 58 80, which leaves 26, and
                    // five steps give 58 85.
                    z[1] = static_cast<uint8_t>(z[1] & 0xE0);
                    while ((z[0] * 256 + z[1]) % 31 != 0) ++z[1];
                }
            }
        }
        // Only this decoder is told the expected size; the peers' output sizes are compared with
        // it later, in stricter_rule.
        const InflateResult ours = run_inflate(h, z, expected);
        const fuzz::ZlibVerdict theirs = fuzz::zlib_verdict(z.data(), z.size(), (1 << 21) + 1);
        const fuzz::LibdeflateVerdict ld = fuzz::libdeflate_verdict(z.data(), z.size(), (1 << 21) + 1);
        std::string kind;
        // A trap or a disagreement must be tested before the verdicts: as a nonzero status it
        // would otherwise pass for a plain rejection whenever zlib rejects too.
        if (ours.status == INFLATE_TRAP) {
            kind = "TRAP";
            ++unexplained;
        } else if (ours.status == DECODERS_DISAGREE) {
            kind = "TABLE-DRIVEN AND REFERENCE DECODERS DIFFER";
            ++unexplained;
        } else if (ours.status == 0 && theirs.accepted) {
            if (ours.output == theirs.output) kind = "zlib: both accept, same bytes";
            else {
                kind = "zlib: BOTH ACCEPT, DIFFERENT BYTES";
                ++unexplained;
            }
        } else if (ours.status != 0 && !theirs.accepted) {
            kind = "zlib: both reject";
        } else if (ours.status == 0) {
            kind = fuzz::more_lenient_rule(theirs) ? "zlib: only this decoder accepts: 31 or 32 distance codes" : "zlib: ONLY THIS DECODER ACCEPTS";
            if (!fuzz::more_lenient_rule(theirs)) ++unexplained;
        } else if (fuzz::stricter_rule(ours.reason, theirs.output.size(), expected)) {
            kind = std::string("zlib: only zlib accepts: stricter rule ") + reason_name(ours.reason);
        } else {
            kind = std::string("zlib: ONLY ZLIB ACCEPTS, reason ") + reason_name(ours.reason);
            ++unexplained;
        }
        // Each stream adds one kind for zlib and one for libdeflate, so the counts add up to twice
        // the total. Kinds with a phrase in capitals are the unexplained ones, and one stream can
        // add to that figure twice.
        ++kinds[kind];

        std::string ld_kind;
        if (ours.status == 0 && ld.accepted) {
            ld_kind = ours.output == ld.output ? "libdeflate: both accept, same bytes" : "libdeflate: BOTH ACCEPT, DIFFERENT BYTES";
            if (ours.output != ld.output) ++unexplained;
        } else if (ours.status != 0 && !ld.accepted) {
            ld_kind = "libdeflate: both reject";
        } else if (ours.status == 0) {
            // Unlike with zlib, no rule excuses a stream that this decoder takes and libdeflate
            // refuses.
            ld_kind = "libdeflate: ONLY THIS DECODER ACCEPTS";
            ++unexplained;
        } else if (ours.status == 64 && fuzz::stricter_rule(ours.reason, ld.output.size(), expected)) {
            ld_kind = std::string("libdeflate: only libdeflate accepts: stricter rule ") + reason_name(ours.reason);
        } else if (ours.status == 64 && fuzz::libdeflate_lenient_rule(ours.reason, theirs.accepted)) {
            ld_kind = std::string("libdeflate: only libdeflate accepts, zlib refuses too: ") + reason_name(ours.reason);
        } else {
            ld_kind = std::string("libdeflate: ONLY LIBDEFLATE ACCEPTS, reason ") + reason_name(ours.reason);
            ++unexplained;
        }
        ++kinds[ld_kind];
    }
    printf("%ld streams (three in four changed: repaired bit flips, raw bit flips, smaller declared window),\n"
           "each decoded by the table-driven and the reference decoder, zlib and libdeflate:\n", total);
    for (const auto& [k, count] : kinds) printf("  %8ld  %s\n", count, k.c_str());
    printf("%ld unexplained disagreements\n", unexplained);
    return unexplained == 0 ? 0 : 1;
}
