// The in-process inflate cases of inproc_bench: this decoder (table-driven) on the path the
// sampler picks on this processor and on the baseline path, the reference decoder it is held
// against, zlib, libdeflate and (where the build found it, BENCH_HAVE_ISAL) ISA-L inflating the
// same streams; the Adler-32 forms beside zlib's adler32; and floods of tiny dynamic blocks
// beside a normal large request.
//   inflate [R]                  fixed 2048 x 2048 scanline streams (R rounds, default 9; each
//                                figure is the fastest round: on a shared machine the least
//                                disturbed one, the same rule for every peer; the decoders take
//                                turns within each round)
//   adler32 [R]                  the Adler-32 forms beside zlib's adler32
//   floods [R]                   floods of tiny dynamic blocks beside a normal large request
//   inflate-files R F.apng...    every frame's zlib stream of each file, as the sampler inflates
//                                them, beside libdeflate (in the same memory and in its own
//                                buffers) and ISA-L (in the same memory); R rounds
//   inflate-order [R]            literals and matches in an order the branch predictor learns
//                                and in random order, beside libdeflate
//   inflate-once ours|libdeflate F.apng
//                                every frame's stream of one file decoded once by one decoder:
//                                a run to count under cachegrind or perf (no table)
#include <libdeflate.h>
#include <zlib.h>
#if BENCH_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/apng_streams.h"
#include "bench/bench_table.h"
#include "bench/inproc_cases.h"
#include "inflate/adler32.h"
#include "tests/support/deflate_writer.h"
#include "tests/support/inflate_harness.h"
#include "tests/support/zlib_oracle.h"

namespace {

using bench::best_interleaved;
using bench::best_seconds;
using bench::fixed;

// PNG scanlines (filter byte + RGBA row) of a w x h picture, each row filtered with `filter`
// (1 Sub, 2 Up, 4 Paeth) as encoders do for such content.
Bytes filtered_scanlines(int w, int h, const Bytes& rgba, int filter) {
    Bytes out;
    out.reserve(static_cast<size_t>(h) * (1 + 4 * w));
    const size_t stride = 4 * static_cast<size_t>(w);
    for (int y = 0; y < h; ++y) {
        out.push_back(static_cast<uint8_t>(filter));
        const uint8_t* row = &rgba[y * stride];
        const uint8_t* up = y > 0 ? row - stride : nullptr;
        for (size_t i = 0; i < stride; ++i) {
            const int a = i >= 4 ? row[i - 4] : 0, b = up ? up[i] : 0, c = (up && i >= 4) ? up[i - 4] : 0;
            int pred = 0;
            if (filter == 1) pred = a;
            else if (filter == 2) pred = b;
            else if (filter == 4) {
                const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                pred = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
            }
            out.push_back(static_cast<uint8_t>(row[i] - pred));
        }
    }
    return out;
}

struct StreamKind {
    std::string name;
    Bytes raw;
};

std::vector<StreamKind> corpus(int side) {
    const size_t n = static_cast<size_t>(side) * side * 4;
    std::vector<StreamKind> kinds;
    std::mt19937 rng(11);
    {  // photo-like: smooth shading plus sensor noise
        Bytes p(n);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                for (int ch = 0; ch < 4; ++ch) {
                    const double v = 128 + 60 * std::sin(x * 0.013 + ch) * std::cos(y * 0.017) + 30 * std::sin((x + y) * 0.05);
                    p[(static_cast<size_t>(y) * side + x) * 4 + ch] =
                        ch == 3 ? 255 : static_cast<uint8_t>(std::clamp(v + static_cast<int>(rng() % 9) - 4, 0.0, 255.0));
                }
        kinds.push_back({"photo-like noise (Paeth)", filtered_scanlines(side, side, p, 4)});
    }
    {
        Bytes p(n);
        for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i % 4 == 0 ? 200 : i % 4 == 1 ? 40 : i % 4 == 2 ? 90 : 255);
        kinds.push_back({"flat colour (Sub)", filtered_scanlines(side, side, p, 1)});
    }
    {
        Bytes p(n);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                uint8_t* q = &p[(static_cast<size_t>(y) * side + x) * 4];
                q[0] = static_cast<uint8_t>(x * 255 / side), q[1] = static_cast<uint8_t>(y * 255 / side);
                q[2] = static_cast<uint8_t>((x + y) * 127 / side), q[3] = 255;
            }
        kinds.push_back({"gradients (Up)", filtered_scanlines(side, side, p, 2)});
    }
    {  // Mandelbrot escape counts through a palette
        Bytes p(n);
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const double cr = -2.2 + 3.0 * x / side, ci = -1.5 + 3.0 * y / side;
                double zr = 0, zi = 0;
                int it = 0;
                while (it < 200 && zr * zr + zi * zi < 4) {
                    const double t = zr * zr - zi * zi + cr;
                    zi = 2 * zr * zi + ci, zr = t, ++it;
                }
                uint8_t* q = &p[(static_cast<size_t>(y) * side + x) * 4];
                q[0] = static_cast<uint8_t>(it * 7), q[1] = static_cast<uint8_t>(it * 13), q[2] = static_cast<uint8_t>(it * 29), q[3] = 255;
            }
        kinds.push_back({"fractal (Paeth)", filtered_scanlines(side, side, p, 4)});
    }
    return kinds;
}

struct Decoders {
    ModuleHarness h;
    // The sets the sampler's module picks on this processor, and the baseline.
    const int64_t own_sets = detect_cpu_features();
    libdeflate_decompressor* ld = libdeflate_alloc_decompressor();
    Bytes out;

    void load(const Bytes& z) { std::memcpy(h.block().zlib_buffer, z.data(), z.size()); }
    void ours(const Bytes& z, size_t n) { ours_on(own_sets, z, n); }
    void ours_on(int64_t sets, const Bytes& z, size_t n) {
        choose_kernels(h.ctx(), sets);
        if (inflate_zlib_stream(h.ctx(), static_cast<int64_t>(z.size()), static_cast<int64_t>(n)) != 0) fail("this decoder");
    }
    void reference(const Bytes& z, size_t n) {
        choose_kernels(h.ctx(), CPU_BASELINE);
        if (reference_inflate_zlib_stream(h.ctx(), static_cast<int64_t>(z.size()), static_cast<int64_t>(n)) != 0)
            fail("reference");
    }
    void zlib(const Bytes& z, size_t n) {
        out.resize(n);
        uLongf got = static_cast<uLongf>(n);
        if (uncompress(out.data(), &got, z.data(), static_cast<uLong>(z.size())) != Z_OK || got != n) fail("zlib");
    }
    void libdeflate(const Bytes& z, size_t n) {
        out.resize(n);
        libdeflate_between(z.data(), z.size(), out.data(), n);
    }
    // libdeflate in this decoder's memory: from the copy load() left in the module's input
    // area, into its scanline area.
    void libdeflate_in_areas(const Bytes& z, size_t n) {
        libdeflate_between(h.block().zlib_buffer, z.size(), h.block().scanline_buffer, n);
    }
    void libdeflate_between(const uint8_t* z, size_t size, uint8_t* to, size_t n) {
        size_t got = 0;
        if (libdeflate_zlib_decompress(ld, z, size, to, n, &got) != LIBDEFLATE_SUCCESS || got != n) fail("libdeflate");
    }
#if BENCH_HAVE_ISAL
    // ISA-L in its zlib mode (the header read, the Adler-32 checked, as the others do), in one
    // call over the whole stream; its state (87 KB, mostly tables) is allocated once and set up
    // for each stream, which costs next to nothing beside ISA-L's own start of a stream.
    inflate_state isal_state{};
    void isal(const Bytes& z, size_t n) {
        out.resize(n);
        isal_between(z.data(), z.size(), out.data(), n);
    }
    // ISA-L in this decoder's memory, as libdeflate_in_areas.
    void isal_in_areas(const Bytes& z, size_t n) { isal_between(h.block().zlib_buffer, z.size(), h.block().scanline_buffer, n); }
    void isal_between(const uint8_t* z, size_t size, uint8_t* to, size_t n) {
        inflate_state& st = isal_state;
        isal_inflate_init(&st);
        st.crc_flag = ISAL_ZLIB;
        st.next_in = const_cast<uint8_t*>(z);
        st.avail_in = static_cast<uint32_t>(size);
        st.next_out = to;
        st.avail_out = static_cast<uint32_t>(n);
        if (isal_inflate_stateless(&st) != ISAL_DECOMP_OK || st.total_out != n) fail("ISA-L");
    }
#endif
    [[noreturn]] static void fail(const char* who) {
        std::fprintf(stderr, "%s refused a benchmark stream\n", who);
        std::exit(1);
    }
};

// A peer decoder for a table: its column's name and its decoding of a stream of `n` bytes' output.
struct Peer {
    std::string name;
    std::function<void(const Bytes& z, size_t n)> decode;
};

double mbps(size_t bytes, double s) { return static_cast<double>(bytes) / s / 1e6; }
std::string mb(size_t bytes, double s) { return fixed(mbps(bytes, s), 0); }

// Names the sets a path uses, for the table headers.
std::string sets_name(int64_t sets) {
    std::string name;
    const std::pair<int64_t, const char*> known[] = {{CPU_SSE2, "SSE2"}, {CPU_SSSE3, "SSSE3"}, {CPU_SSE41, "SSE4.1"},
                                                     {CPU_AVX2, "AVX2"}, {CPU_PCLMUL, "PCLMUL"}, {CPU_BMI2, "BMI2"},
                                                     {CPU_AVX512F, "AVX512F"}, {CPU_AVX512BW, "AVX512BW"},
                                                     {CPU_AVX512VNNI, "AVX512-VNNI"}, {CPU_AVX512VBMI2, "AVX512-VBMI2"}};
    for (const auto& [bit, label] : known)
        if ((sets & bit) != 0) {
            if (!name.empty()) name += '+';
            name += label;
        }
    return name.empty() ? "portable" : name;
}

// One fixed-code block: `distance` random literals to reach back to, then `symbols` symbols of
// which a share `literal_share` are random literals and the rest matches of `length` bytes
// `distance` back; `shuffled` puts the two kinds in random order, otherwise spread evenly (a
// pattern the branch predictor learns). Sets `n` to the output size.
Bytes symbol_order_stream(size_t symbols, double literal_share, bool shuffled, int length, int distance, size_t& n) {
    std::mt19937 rng(5);
    BitWriter w;
    w.bits(1, 1);  // final
    w.bits(1, 2);  // fixed codes
    Bytes out;
    const auto literal = [&] {
        const int b = static_cast<int>(rng() % 256);
        fixed_symbol(w, b);
        out.push_back(static_cast<uint8_t>(b));
    };
    for (int i = 0; i < distance; ++i) literal();
    std::vector<bool> is_literal(symbols, false);
    double owed = 0;
    for (size_t i = 0; i < symbols; ++i) {
        owed += literal_share;
        if (owed >= 1) is_literal[i] = true, owed -= 1;
    }
    if (shuffled) std::shuffle(is_literal.begin(), is_literal.end(), rng);
    for (size_t i = 0; i < symbols; ++i) {
        if (is_literal[i]) {
            literal();
            continue;
        }
        fixed_match(w, length, distance);
        for (int k = 0; k < length; ++k) out.push_back(out[out.size() - distance]);
    }
    fixed_symbol(w, 256);
    n = out.size();
    return zlib_wrap(w.finish(), out);
}

}  // namespace

int inflate_files_case(const bench::Args& args, bench::Report& report) {
    if (args.size() < 2) return 2;
    const int rounds = bench::count_arg(args, 0, 9);
    Decoders d;
    std::vector<std::string> columns = {"file", "streams", "output bytes", "this decoder (" + sets_name(d.own_sets) + ")",
                                        "this decoder (baseline)", "libdeflate, same memory", "÷ libdeflate",
                                        "libdeflate, own buffers", "÷ libdeflate"};
#if BENCH_HAVE_ISAL
    columns.insert(columns.end(), {"ISA-L, same memory", "÷ ISA-L"});
#endif
    bench::Table& table = report.table(
        "Inflate throughput on each file's own streams (MB/s of output, best of " + std::to_string(rounds) + " rounds)",
        columns);
    for (size_t i = 1; i < args.size(); ++i) {
        const char* path = args[i].c_str();
        const std::vector<FileStream> streams = file_streams(path);
        size_t total = 0;
        for (const FileStream& s : streams) total += s.n;
        // Each run decodes all of the file's streams, one after another, as the sampler does; a
        // file of little output is decoded that way many times a run, so that the clock's own
        // cost and resolution (tens of nanoseconds) do not weigh in a run of one tiny stream.
        constexpr size_t MIN_OUTPUT_A_RUN = size_t{1} << 20;
        const size_t passes = std::max<size_t>(1, (MIN_OUTPUT_A_RUN + total - 1) / std::max<size_t>(total, 1));
        const auto all = [&](auto&& decode) {
            for (size_t pass = 0; pass < passes; ++pass)
                for (const FileStream& s : streams) {
                    d.load(s.z);
                    decode(s);
                }
        };
        // Before any is timed, every peer must give this decoder's bytes for every stream.
        for (const FileStream& s : streams) {
            d.load(s.z);
            d.ours(s.z, s.n);
            const Bytes ours(d.h.block().scanline_buffer, d.h.block().scanline_buffer + s.n);
            d.out.assign(s.n, 0);
            d.libdeflate(s.z, s.n);
            if (d.out != ours) Decoders::fail("libdeflate (bytes)");
#if BENCH_HAVE_ISAL
            d.out.assign(s.n, 0);
            d.isal(s.z, s.n);
            if (d.out != ours) Decoders::fail("ISA-L (bytes)");
#endif
        }
        // libdeflate runs twice: in this decoder's memory (the stream read from the fresh copy in
        // the module's input area, the output written into its scanline area), the like-for-like
        // figure; and from the stream's own vector into its own output buffer. ISA-L runs in this
        // decoder's memory.
        std::vector<std::function<void()>> runs = {
            [&] { all([&](const FileStream& s) { d.ours_on(d.own_sets, s.z, s.n); }); },
            [&] { all([&](const FileStream& s) { d.ours_on(CPU_BASELINE, s.z, s.n); }); },
            [&] { all([&](const FileStream& s) { d.libdeflate_in_areas(s.z, s.n); }); },
            [&] { all([&](const FileStream& s) { d.libdeflate(s.z, s.n); }); }};
#if BENCH_HAVE_ISAL
        runs.push_back([&] { all([&](const FileStream& s) { d.isal_in_areas(s.z, s.n); }); });
#endif
        const std::vector<double> t = best_interleaved(rounds, runs);
        const char* name = std::strrchr(path, '/') != nullptr ? std::strrchr(path, '/') + 1 : path;
        const size_t run_bytes = total * passes;
        std::vector<std::string> cells = {name, std::to_string(streams.size()), std::to_string(total),
                                          mb(run_bytes, t[0]), mb(run_bytes, t[1]), mb(run_bytes, t[2]),
                                          fixed(t[2] / t[0], 2), mb(run_bytes, t[3]), fixed(t[3] / t[0], 2)};
#if BENCH_HAVE_ISAL
        cells.insert(cells.end(), {mb(run_bytes, t[4]), fixed(t[4] / t[0], 2)});
#endif
        table.row(std::move(cells));
    }
    table.note = "The 1 x 1 files are decoded as often as makes 1 MiB of output between clock readings.";
    return 0;
}

int inflate_once_case(const bench::Args& args, bench::Report&) {
    if (args.size() != 2) return 2;
    Decoders d;
    const bool ours = args[0] == "ours";
    if (!ours && args[0] != "libdeflate") return 2;
    for (const FileStream& s : file_streams(args[1].c_str())) {
        d.load(s.z);
        if (ours) d.ours(s.z, s.n);
        else d.libdeflate(s.z, s.n);
    }
    return 0;
}

// What the order of literals and matches costs: the same symbols, in an order the branch
// predictor learns and in random order, nanoseconds a symbol. Matches are 9 bytes one 2048-pixel
// row back, as in photo-like pictures.
int inflate_order_case(const bench::Args& args, bench::Report& report) {
    const int rounds = bench::count_arg(args, 0, 9);
    Decoders d;
    bench::Table& table = report.table(
        "Literals and matches in learnable and in random order (fixed codes, matches of 9 bytes 8193 back; "
        "ns a symbol, best of " + std::to_string(rounds) + " rounds)",
        {"literals", "order", "symbols", "this decoder (" + sets_name(d.own_sets) + ")", "libdeflate, same memory",
         "÷ libdeflate"});
    for (const double share : {0.0, 0.25, 0.5}) {
        for (const bool shuffled : {false, true}) {
            if (share == 0 && shuffled) continue;  // matches only: one order
            constexpr int LENGTH = 9, DISTANCE = 8193;
            const size_t symbols = static_cast<size_t>((8 << 20) / (LENGTH * (1 - share) + share));
            size_t n = 0;
            const Bytes z = symbol_order_stream(symbols, share, shuffled, LENGTH, DISTANCE, n);
            const std::vector<double> t = best_interleaved(rounds, {[&] {
                                                                        d.load(z);
                                                                        d.ours(z, n);
                                                                    },
                                                                    [&] {
                                                                        d.load(z);
                                                                        d.libdeflate_in_areas(z, n);
                                                                    }});
            const double per_symbol = 1e9 / static_cast<double>(symbols);
            table.row({fixed(100 * share, 0) + " %", share == 0 ? "matches only" : shuffled ? "random" : "learnable",
                       std::to_string(symbols), fixed(t[0] * per_symbol, 2), fixed(t[1] * per_symbol, 2),
                       fixed(t[1] / t[0], 2)});
        }
    }
    return 0;
}

int inflate_case(const bench::Args& args, bench::Report& report) {
    const int repeats = bench::count_arg(args, 0, 9);
    Decoders d;
    // The peers, timed in turn with this decoder's two paths, and each checked first against the
    // picture's own bytes.
    std::vector<Peer> peers = {{"zlib", [&](const Bytes& z, size_t n) { d.zlib(z, n); }},
                               {"libdeflate", [&](const Bytes& z, size_t n) { d.libdeflate(z, n); }}};
#if BENCH_HAVE_ISAL
    peers.push_back({"ISA-L", [&](const Bytes& z, size_t n) { d.isal(z, n); }});
#endif
    std::vector<std::string> columns = {"stream", "compressed", "this decoder (" + sets_name(d.own_sets) + ")",
                                        "this decoder (baseline)", "reference"};
    // The ratios (a peer's time over this decoder's) with libdeflate's first, as the tables have
    // always given them.
    std::vector<size_t> ratio_order = {1, 0};
    for (size_t i = 2; i < peers.size(); ++i) ratio_order.push_back(i);
    for (const Peer& p : peers) columns.push_back(p.name);
    for (const size_t i : ratio_order) columns.push_back("÷ " + peers[i].name);
    bench::Table& table = report.table(
        "Inflate throughput (2048 x 2048 RGBA scanlines, zlib level 6; MB/s of output, best of " +
            std::to_string(repeats) + ")",
        columns);
    for (const StreamKind& k : corpus(2048)) {
        const Bytes z = zlib_oracle::deflate(k.raw, 6);
        const size_t n = k.raw.size();
        d.load(z);
        for (const int64_t sets : {d.own_sets, CPU_BASELINE}) {
            d.ours_on(sets, z, n);
            if (std::memcmp(d.h.block().scanline_buffer, k.raw.data(), n) != 0) Decoders::fail("this decoder (bytes)");
        }
        for (const Peer& p : peers) {
            d.out.assign(n, 0);
            p.decode(z, n);
            if (std::memcmp(d.out.data(), k.raw.data(), n) != 0) Decoders::fail((p.name + " (bytes)").c_str());
        }
        std::vector<std::function<void()>> runs = {[&] { d.ours_on(d.own_sets, z, n); },
                                                   [&] { d.ours_on(CPU_BASELINE, z, n); }};
        for (const Peer& p : peers) runs.push_back([&] { p.decode(z, n); });
        const std::vector<double> t = best_interleaved(repeats, runs);
        const double ref = best_seconds(std::max(1, repeats / 3), [&] { d.reference(z, n); });
        std::vector<std::string> cells = {k.name, std::to_string(z.size()), mb(n, t[0]), mb(n, t[1]), mb(n, ref)};
        for (size_t i = 0; i < peers.size(); ++i) cells.push_back(mb(n, t[2 + i]));
        for (const size_t i : ratio_order) cells.push_back(fixed(t[2 + i] / t[0], 2));
        table.row(std::move(cells));
    }
    return 0;
}

int adler32_case(const bench::Args& args, bench::Report& report) {
    const int repeats = bench::count_arg(args, 0, 9);
    bench::Table& table = report.table(
        "Adler-32 (GB/s, best of " + std::to_string(repeats) +
            "): the whole output area of 16,779,264 bytes in one call, and 16 KiB pieces summed while in cache, "
            "as the decoder takes them (the first 16 KiB, 1,024 times)",
        {"form", "GB/s", "vs zlib adler32", "GB/s, 16 KiB in cache", "vs zlib adler32"});
    Bytes data(SCANLINE_AREA_SIZE);
    std::mt19937 rng(3);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    const int64_t n = static_cast<int64_t>(data.size());
    constexpr int64_t PIECE = 16384, PIECES = 1024;
    uint64_t sink = 0;
    using Form = std::function<uint64_t(const uint8_t*, int64_t)>;
    // Seconds for the whole area and for the pieces.
    const auto time_form = [&](const Form& f) {
        const double whole = best_seconds(repeats, [&] { sink += f(data.data(), n); });
        const double pieces = best_seconds(repeats, [&] {
            for (int64_t k = 0; k < PIECES; ++k) sink += f(data.data(), PIECE);
        });
        return std::pair<double, double>{whole, pieces};
    };
    const auto zl = time_form([](const uint8_t* p, int64_t m) { return adler32(1, p, static_cast<uInt>(m)); });
    const auto row = [&](const char* name, std::pair<double, double> t) {
        table.row({name, fixed(static_cast<double>(n) / t.first / 1e9, 2), fixed(zl.first / t.first, 2),
                   fixed(static_cast<double>(PIECE * PIECES) / t.second / 1e9, 2), fixed(zl.second / t.second, 2)});
    };
#if defined(__x86_64__)
    constexpr int64_t avx512 = CPU_AVX2 | CPU_AVX512F | CPU_AVX512BW | CPU_AVX512VNNI;
    if ((detect_cpu_features() & avx512) == avx512)
        row("AVX-512 VNNI", time_form([](const uint8_t* p, int64_t m) {
                return adler32_update_avx512(ADLER_START, p, m).s2;
            }));
    if ((detect_cpu_features() & CPU_AVX2) != 0)
        row("AVX2", time_form([](const uint8_t* p, int64_t m) { return adler32_update_avx2(ADLER_START, p, m).s2; }));
    row("vector (SSE2)", time_form([](const uint8_t* p, int64_t m) { return adler32_update_sse2(ADLER_START, p, m).s2; }));
#endif
    row("portable", time_form([](const uint8_t* p, int64_t m) { return adler32_update_portable(ADLER_START, p, m).s2; }));
    row("zlib adler32", zl);
    if (sink == 1) std::printf(" ");
    return 0;
}

int floods_case(const bench::Args& args, bench::Report& report) {
    const int repeats = bench::count_arg(args, 0, 9);
    Decoders d;
    std::vector<std::string> columns = {"stream", "this decoder", "reference", "zlib", "libdeflate"};
#if BENCH_HAVE_ISAL
    columns.push_back("ISA-L");
#endif
    bench::Table& table = report.table(
        "Floods of tiny dynamic blocks (16 MiB of compressed data in streams of 65,536 blocks; seconds, best of " +
            std::to_string(repeats) + ")",
        columns);
    struct Flood {
        const char* name;
        Bytes z;
        size_t n;
    };
    std::vector<Flood> floods;
    {
        // 65,536 blocks in each stream.
        floods.push_back({"one-bit literals, 70 per block", one_bit_literal_stream(65536 * 70, 70), 65536 * 70});
        floods.push_back({"15-bit codes declared, one literal per block", long_code_stream(65536), 65536});
        floods.push_back({"11-bit codes declared in the fewest bits, one literal per block", eleven_bit_code_stream(65536),
                          65536});
        floods.push_back({"260 symbols declared as runs, one literal per block", many_symbol_code_stream(65536), 65536});
        floods.push_back({"273 symbols declared one length at a time, one literal per block",
                          lengths_one_by_one_stream(65536), 65536});
        floods.push_back({"273 symbols of 8 and 9 bits declared as runs, one literal per block",
                          eight_and_nine_runs_stream(65536), 65536});
    }
    const auto secs = [](double s) { return fixed(s, 3) + " s"; };
    for (const Flood& f : floods) {
        // As many streams as make 16 MiB of compressed data: the most one request can carry.
        const double streams = 16777216.0 / static_cast<double>(f.z.size());
        d.load(f.z);
        d.ours(f.z, f.n);
        const double ours = best_seconds(repeats, [&] { d.ours(f.z, f.n); }) * streams;
        const double ref = best_seconds(std::max(1, repeats / 3), [&] { d.reference(f.z, f.n); }) * streams;
        const double zl = best_seconds(repeats, [&] { d.zlib(f.z, f.n); }) * streams;
        const double ld = best_seconds(repeats, [&] { d.libdeflate(f.z, f.n); }) * streams;
        std::vector<std::string> cells = {std::string(f.name) + " (" + fixed(streams, 1) + " streams of " +
                                              std::to_string(f.z.size()) + " bytes)",
                                          secs(ours), secs(ref), secs(zl), secs(ld)};
#if BENCH_HAVE_ISAL
        {  // its bytes checked against this decoder's first
            d.ours(f.z, f.n);
            const Bytes ours_bytes(d.h.block().scanline_buffer, d.h.block().scanline_buffer + f.n);
            d.out.assign(f.n, 0);
            d.isal(f.z, f.n);
            if (d.out != ours_bytes) Decoders::fail("ISA-L (bytes)");
            cells.push_back(secs(best_seconds(repeats, [&] { d.isal(f.z, f.n); }) * streams));
        }
#endif
        table.row(std::move(cells));
    }
    {
        // The normal large request's decoding: four full 2048 x 2048 photo-like frames.
        const StreamKind photo = corpus(2048)[0];
        const Bytes z = zlib_oracle::deflate(photo.raw, 6);
        d.load(z);
        const double ours = best_seconds(repeats, [&] { d.ours(z, photo.raw.size()); }) * 4;
        const double ref = best_seconds(std::max(1, repeats / 3), [&] { d.reference(z, photo.raw.size()); }) * 4;
        std::vector<std::string> cells = {"normal large request: four 2048 x 2048 photo-like frames", secs(ours), secs(ref),
                                          "", ""};
#if BENCH_HAVE_ISAL
        cells.push_back("");
#endif
        table.row(std::move(cells));
    }
    return 0;
}
