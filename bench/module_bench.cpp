// Throughput of the module's decoder and of whole requests, with zlib inflating the same
// streams in the same run as the peer.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>

#include "tests/support/apng_writer.h"
#include "tests/support/inflate_harness.h"

namespace {

// Builds deterministic sample data, compresses it once outside the timed loops, and times the
// module's decoder and zlib's uncompress on identical streams. Both inflate benchmarks take the
// data kind as their argument and count inflated bytes, so their rates compare directly. A third
// benchmark assembles an animated PNG request and times it from harness construction to the
// result, counting composited pixels.
Bytes data_of_kind(int kind) {
    std::mt19937 rng(5);
    const size_t n = 2048 * (1 + 4 * 512);  // 512-pixel-wide rows
    Bytes d(n);
    if (kind == 0) {  // filtered gradient scanlines with a little noise
        for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>((i % 2049) / 9 + (rng() & 1));
    } else if (kind == 1) {  // text
        const char* t = "the frame shown at a time is the first whose end is later; ";
        // The i / 97 term skips one character every 97 bytes, so the repeats drift: i = 96 reads
        // index 36, and i = 97 reads 38. The modulus 60 is the 59 characters plus the terminating
        // zero, which keeps the index inside the array.
        for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(t[(i + i / 97) % 60]);
    } else {  // noise
        for (auto& b : d) b = static_cast<uint8_t>(rng());
    }
    return d;
}

const char* kind_name(int kind) { return kind == 0 ? "scanlines" : kind == 1 ? "text" : "noise"; }

void BM_InflateModule(benchmark::State& state) {
    const Bytes raw = data_of_kind(static_cast<int>(state.range(0)));
    const Bytes z = zlib_compress(raw, 6);
    ModuleHarness h;
    std::memcpy(h.block().zlib_buffer, z.data(), z.size());
    for (auto _ : state) {
        const int64_t r = inflate_zlib_stream(h.ctx(), static_cast<int64_t>(z.size()), static_cast<int64_t>(raw.size()));
        if (r != 0) state.SkipWithError("rejected");
        benchmark::DoNotOptimize(h.block().scanline_buffer[0]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
    state.SetLabel(kind_name(static_cast<int>(state.range(0))));
}

void BM_InflateZlib(benchmark::State& state) {
    const Bytes raw = data_of_kind(static_cast<int>(state.range(0)));
    const Bytes z = zlib_compress(raw, 6);
    Bytes out(raw.size());
    for (auto _ : state) {
        // uncompress reads n as the capacity and overwrites it with the size produced, so it is
        // set again on every pass.
        uLongf n = static_cast<uLongf>(out.size());
        if (uncompress(out.data(), &n, z.data(), static_cast<uLong>(z.size())) != Z_OK) state.SkipWithError("zlib");
        benchmark::DoNotOptimize(out[0]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
    state.SetLabel(kind_name(static_cast<int>(state.range(0))));
}

// A whole request on the host library: four 1024 x 1024 frames, Paeth rows, SOURCE then OVER.
void BM_RequestFourFrames(benchmark::State& state) {
    const uint32_t side = 1024;
    Bytes rgba(size_t{4} * side * side);
    // Colour rises by one every four pixels, from 0 to 255 across a row. Alpha is that value plus
    // 100, wrapped to a byte: column 0 gives 100, column 624 gives 0 and column 1020 gives 99.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i / 4 % side / 4 + (i % 4 == 3 ? 100 : 0));
    const Bytes z = zlib_compress(scanlines(side, side, rgba, 4), 6);
    std::vector<Bytes> chunks = {ihdr_chunk(side, side), actl_chunk(4)};
    FctlFields f;
    f.width = f.height = side;
    chunks.push_back(fctl_chunk(f));
    chunks.push_back(chunk("IDAT", z));
    for (uint32_t i = 1; i < 4; ++i) {
        // fcTL and fdAT chunks share one sequence, while IDAT carries no number: i = 1 gives 1 and
        // 2, i = 3 gives 5 and 6.
        f.sequence = 2 * i - 1;
        f.blend = 1;
        chunks.push_back(fctl_chunk(f));
        chunks.push_back(fdat_chunk(2 * i, z));
    }
    chunks.push_back(iend_chunk());
    // With frames of 0.1 s, 0.35 falls in the middle of the fourth, so all four are composited.
    const Bytes req = request(png_file(chunks), 0.35);
    for (auto _ : state) {
        ModuleHarness h;
        if (h.run_main(req) != 0) state.SkipWithError("rejected");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 4 * side * side));
}

}  // namespace

BENCHMARK(BM_InflateModule)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateZlib)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RequestFourFrames)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
