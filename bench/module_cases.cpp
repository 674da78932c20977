// The module case of inproc_bench: the module's decoder beside zlib inflating the same streams,
// taking turns in every round, and a whole four-frame request on the host library.
//   module [R]   R rounds
#include <zlib.h>

#include <cstdlib>
#include <random>

#include "bench/inproc_cases.h"
#include "tests/support/apng_writer.h"
#include "tests/support/inflate_harness.h"

namespace {

// The generator starts from the same seed on each call, so a kind gives identical bytes in every
// run and results can be compared. The size is 2048 rows of 2049 bytes, 4,196,352 in all.
Bytes data_of_kind(int kind) {
    std::mt19937 rng(5);
    const size_t n = 2048 * (1 + 4 * 512);  // 512-pixel-wide rows
    Bytes d(n);
    if (kind == 0) {  // filtered gradient scanlines with a little noise
        // i % 2049 is the place in the row, so the quotient runs from 0 to 227 and the noise bit
        // brings it to 228 at most, with no wrap in a byte.
        for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>((i % 2049) / 9 + (rng() & 1));
    } else if (kind == 1) {  // text
        const char* t = "the frame shown at a time is the first whose end is later; ";
        // i / 97 moves the phase on by one every 97 bytes: i = 96 reads t[36] and i = 97 reads
        // t[38]. The text has 59 characters, so index 59 reads its terminating zero; a shorter
        // text needs a smaller modulus.
        for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(t[(i + i / 97) % 60]);
    } else {  // noise
        for (auto& b : d) b = static_cast<uint8_t>(rng());
    }
    return d;
}

const char* kind_name(int kind) { return kind == 0 ? "scanlines" : kind == 1 ? "text" : "noise"; }

// Ends the process, so a failed decode can't leave a time in the tables.
[[noreturn]] void refused(const char* who) {
    std::fprintf(stderr, "module: %s refused a benchmark stream\n", who);
    std::exit(1);
}

// A whole request: four 1024 x 1024 frames, Paeth rows, SOURCE then OVER.
Bytes four_frame_request(uint32_t side) {
    Bytes rgba(size_t{4} * side * side);
    // Each channel is x / 4, and alpha adds 100 modulo 256: with side 1024, x = 400 gives alpha
    // 200 and x = 624 wraps to 0.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i / 4 % side / 4 + (i % 4 == 3 ? 100 : 0));
    const Bytes z = zlib_compress(scanlines(side, side, rgba, 4), 6);
    std::vector<Bytes> chunks = {ihdr_chunk(side, side), actl_chunk(4)};
    FctlFields f;
    f.width = f.height = side;
    chunks.push_back(fctl_chunk(f));
    chunks.push_back(chunk("IDAT", z));
    for (uint32_t i = 1; i < 4; ++i) {
        // fcTL and fdAT chunks share one sequence, while IDAT carries no number: frames 1, 2 and 3
        // take 1 and 2, 3 and 4, 5 and 6.
        f.sequence = 2 * i - 1;
        f.blend = 1;
        chunks.push_back(fctl_chunk(f));
        chunks.push_back(fdat_chunk(2 * i, z));
    }
    chunks.push_back(iend_chunk());
    return request(png_file(chunks), 0.35);
}

}  // namespace

int module_case(const bench::Args& args, bench::Report& report) {
    const int rounds = bench::count_arg(args, 0, 9);
    bench::Table& inflate = report.table("The module's decoder beside zlib (2,048 rows of 512 pixels, zlib level 6; MB/s of "
                                         "output, best of " + std::to_string(rounds) + " rounds, taking turns)",
                                         {"data", "this decoder", "zlib", "÷ zlib"});
    for (int kind = 0; kind < 3; ++kind) {
        const Bytes raw = data_of_kind(kind);
        const Bytes z = zlib_compress(raw, 6);
        ModuleHarness h;
        // The decoder is passed only lengths, so its input must already lie in the harness's
        // block; copying here keeps that out of the timing.
        std::memcpy(h.block().zlib_buffer, z.data(), z.size());
        Bytes out(raw.size());
        const std::vector<double> t = bench::best_interleaved(
            rounds, {[&] {
                         if (inflate_zlib_stream(h.ctx(), static_cast<int64_t>(z.size()), static_cast<int64_t>(raw.size())) != 0)
                             refused("this decoder");
                     },
                     [&] {
                         // uncompress takes the capacity in n and overwrites it with the length
                         // written, so each run sets it afresh.
                         uLongf n = static_cast<uLongf>(out.size());
                         if (uncompress(out.data(), &n, z.data(), static_cast<uLong>(z.size())) != Z_OK) refused("zlib");
                     }});
        const double bytes = static_cast<double>(raw.size());
        // Times follow the order of the forms: t[0] is this decoder, t[1] zlib. Times of 2 ms and
        // 4 ms give a ratio of 2.00.
        inflate.row({kind_name(kind), bench::fixed(bytes / t[0] / 1e6, 0), bench::fixed(bytes / t[1] / 1e6, 0),
                     bench::fixed(t[1] / t[0], 2)});
    }
    constexpr uint32_t SIDE = 1024;
    const Bytes req = four_frame_request(SIDE);
    // A fresh harness each run, as a fresh process has a fresh state block.
    const double seconds = bench::best_seconds(rounds, [&] {
        ModuleHarness h;
        if (h.run_main(req) != 0) refused("the whole request");
    });
    bench::Table& whole = report.table("A whole request on the host library (four 1024 x 1024 frames, Paeth rows, SOURCE "
                                       "then OVER; best of " + std::to_string(rounds) + ")",
                                       {"request", "ms", "million pixels a second"});
    // Four frames in 40 ms would show as 105 million pixels a second.
    whole.row({"four 1024 x 1024 frames", bench::fixed(seconds * 1e3, 1), bench::fixed(4.0 * SIDE * SIDE / seconds / 1e6, 0)});
    return 0;
}
