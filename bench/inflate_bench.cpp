// In-process inflate throughput, side by side in one run: this decoder (table-driven) on the
// path the sampler picks on this processor and on the baseline path, the reference decoder it
// is held against, zlib and libdeflate inflating the same streams; the Adler-32 forms beside
// zlib's adler32; and floods of tiny dynamic blocks beside a normal large request. Prints
// Markdown tables.
//   inflate_bench [repeats]           (default 9; each figure is the fastest run: on a shared
//                                      machine the least disturbed one, the same rule for every
//                                      peer; the decoders take turns within each round)
//   inflate_bench --files R F.apng... every frame's zlib stream of each file, as the sampler
//                                      inflates them, beside libdeflate (in the same memory
//                                      and in its own buffers); R rounds
//   inflate_bench --order R           literals and matches in an order the branch predictor
//                                      learns and in random order, beside libdeflate
//   inflate_bench --once ours|libdeflate F.apng
//                                      every frame's stream of one file decoded once by one
//                                      decoder: a run to count under cachegrind or perf
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/apng_streams.h"
#include "inflate/adler32.h"
#include "tests/support/deflate_writer.h"
#include "tests/support/inflate_harness.h"
#include "tests/support/zlib_oracle.h"

namespace {

using Clock = std::chrono::steady_clock;

double best_seconds(int repeats, const std::function<void()>& run) {
    std::vector<double> t;
    for (int i = 0; i < repeats; ++i) {
        const auto start = Clock::now();
        run();
        t.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    return *std::min_element(t.begin(), t.end());
}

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

// The fastest of `repeats` rounds for each of several runs; in every round each run goes once,
// in turn, so that a disturbance on a shared machine hits them alike. The order turns from round
// to round, so that no run always follows the same one: a 16 MB frame's output area is warm in
// the last-level cache for the run after one that wrote the same area, and colder after one that
// wrote elsewhere.
std::vector<double> best_interleaved(int repeats, const std::vector<std::function<void()>>& runs) {
    std::vector<double> best(runs.size(), 1e30);
    for (int r = 0; r < repeats; ++r)
        for (size_t k = 0; k < runs.size(); ++k) {
            const size_t i = (static_cast<size_t>(r) + k) % runs.size();
            const auto start = Clock::now();
            runs[i]();
            best[i] = std::min(best[i], std::chrono::duration<double>(Clock::now() - start).count());
        }
    return best;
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
        h.ctx().cpu_features = sets;
        if (inflate_zlib_stream(h.ctx(), static_cast<int64_t>(z.size()), static_cast<int64_t>(n)) != 0) fail("this decoder");
    }
    void reference(const Bytes& z, size_t n) {
        h.ctx().cpu_features = CPU_BASELINE;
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
    [[noreturn]] static void fail(const char* who) {
        std::fprintf(stderr, "%s refused a benchmark stream\n", who);
        std::exit(1);
    }
};

double mbps(size_t bytes, double s) { return static_cast<double>(bytes) / s / 1e6; }

}  // namespace

// Names the sets a path uses, for the table headers.
std::string sets_name(int64_t sets) {
    std::string name;
    const std::pair<int64_t, const char*> known[] = {{CPU_SSE2, "SSE2"}, {CPU_SSSE3, "SSSE3"}, {CPU_SSE41, "SSE4.1"},
                                                     {CPU_AVX2, "AVX2"}, {CPU_PCLMUL, "PCLMUL"}, {CPU_BMI2, "BMI2"},
                                                     {CPU_AVX512_VNNI, "AVX512-VNNI"}};
    for (const auto& [bit, label] : known)
        if ((sets & bit) != 0) {
            if (!name.empty()) name += '+';
            name += label;
        }
    return name.empty() ? "portable" : name;
}

int files_main(int rounds, int count, char** paths) {
    Decoders d;
    std::printf("## Inflate throughput on each file's own streams (MB/s of output, best of %d rounds)\n\n", rounds);
    std::printf("| file | streams | output bytes | this decoder (%s) | this decoder (baseline) | libdeflate, same memory | ÷ libdeflate | "
                "libdeflate, own buffers | ÷ libdeflate |\n",
                sets_name(d.own_sets).c_str());
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (int i = 0; i < count; ++i) {
        const std::vector<FileStream> streams = file_streams(paths[i]);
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
        // libdeflate runs twice: in this decoder's memory (the stream read from the fresh copy in
        // the module's input area, the output written into its scanline area), the like-for-like
        // figure; and from the stream's own vector into its own output buffer.
        const std::vector<double> t = best_interleaved(
            rounds, {[&] { all([&](const FileStream& s) { d.ours_on(d.own_sets, s.z, s.n); }); },
                     [&] { all([&](const FileStream& s) { d.ours_on(CPU_BASELINE, s.z, s.n); }); },
                     [&] { all([&](const FileStream& s) { d.libdeflate_in_areas(s.z, s.n); }); },
                     [&] { all([&](const FileStream& s) { d.libdeflate(s.z, s.n); }); }});
        const char* name = std::strrchr(paths[i], '/') != nullptr ? std::strrchr(paths[i], '/') + 1 : paths[i];
        const size_t run_bytes = total * passes;
        std::printf("| %s | %zu | %zu | %.0f | %.0f | %.0f | %.2f | %.0f | %.2f |\n", name, streams.size(), total,
                    mbps(run_bytes, t[0]), mbps(run_bytes, t[1]), mbps(run_bytes, t[2]), t[2] / t[0], mbps(run_bytes, t[3]),
                    t[3] / t[0]);
    }
    return 0;
}

int once_main(const char* who, const char* path) {
    Decoders d;
    const bool ours = std::strcmp(who, "ours") == 0;
    if (!ours && std::strcmp(who, "libdeflate") != 0) Decoders::fail(who);
    for (const FileStream& s : file_streams(path)) {
        d.load(s.z);
        if (ours) d.ours(s.z, s.n);
        else d.libdeflate(s.z, s.n);
    }
    return 0;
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

// What the order of literals and matches costs: the same symbols, in an order the branch
// predictor learns and in random order, nanoseconds a symbol. Matches are 9 bytes one 2048-pixel
// row back, as in photo-like pictures.
int order_main(int rounds) {
    Decoders d;
    std::printf("## Literals and matches in learnable and in random order (fixed codes, matches of 9 bytes 8193 back;\n"
                "## ns a symbol, best of %d rounds)\n\n",
                rounds);
    std::printf("| literals | order | symbols | this decoder (%s) | libdeflate, same memory | ÷ libdeflate |\n",
                sets_name(d.own_sets).c_str());
    std::printf("|---|---|---|---|---|---|\n");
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
            std::printf("| %.0f %% | %s | %zu | %.2f | %.2f | %.2f |\n", 100 * share, share == 0 ? "matches only" : shuffled ? "random" : "learnable", symbols,
                        t[0] / static_cast<double>(symbols) * 1e9, t[1] / static_cast<double>(symbols) * 1e9, t[1] / t[0]);
        }
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--once") == 0) return once_main(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "--order") == 0) return order_main(std::max(1, atoi(argv[2])));
    if (argc > 2 && std::strcmp(argv[1], "--files") == 0) return files_main(std::max(1, atoi(argv[2])), argc - 3, argv + 3);
    const int repeats = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
    Decoders d;

    std::printf("## Inflate throughput (2048 x 2048 RGBA scanlines, zlib level 6; MB/s of output, best of %d)\n\n", repeats);
    std::printf("| stream | compressed | this decoder (%s) | this decoder (baseline) | reference | zlib | libdeflate | ÷ libdeflate | ÷ zlib |\n",
                sets_name(d.own_sets).c_str());
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const StreamKind& k : corpus(2048)) {
        const Bytes z = zlib_oracle::deflate(k.raw, 6);
        const size_t n = k.raw.size();
        d.load(z);
        for (const int64_t sets : {d.own_sets, CPU_BASELINE}) {
            d.ours_on(sets, z, n);
            if (std::memcmp(d.h.block().scanline_buffer, k.raw.data(), n) != 0) Decoders::fail("this decoder (bytes)");
        }
        const std::vector<double> t =
            best_interleaved(repeats, {[&] { d.ours_on(d.own_sets, z, n); }, [&] { d.ours_on(CPU_BASELINE, z, n); },
                                       [&] { d.zlib(z, n); }, [&] { d.libdeflate(z, n); }});
        const double ref = best_seconds(std::max(1, repeats / 3), [&] { d.reference(z, n); });
        std::printf("| %s | %zu | %.0f | %.0f | %.0f | %.0f | %.0f | %.2f | %.2f |\n", k.name.c_str(), z.size(),
                    mbps(n, t[0]), mbps(n, t[1]), mbps(n, ref), mbps(n, t[2]), mbps(n, t[3]), t[3] / t[0], t[2] / t[0]);
    }

    std::printf("\n## Adler-32 (GB/s, best of %d): the whole output area of 16,779,264 bytes in one call, and\n"
                "## 16 KiB pieces summed while in cache, as the decoder takes them (the first 16 KiB, 1,024 times)\n\n",
                repeats);
    {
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
        std::printf("| form | GB/s | vs zlib adler32 | GB/s, 16 KiB in cache | vs zlib adler32 |\n|---|---|---|---|---|\n");
        const auto row = [&](const char* name, std::pair<double, double> t) {
            std::printf("| %s | %.2f | %.2f | %.2f | %.2f |\n", name, static_cast<double>(n) / t.first / 1e9,
                        zl.first / t.first, static_cast<double>(PIECE * PIECES) / t.second / 1e9, zl.second / t.second);
        };
#if defined(__x86_64__)
        if ((detect_cpu_features() & CPU_AVX512_VNNI) != 0)
            row("AVX-512 VNNI", time_form([](const uint8_t* p, int64_t m) {
                    return adler32_update_avx512_vnni(ADLER_START, p, m).s2;
                }));
        if ((detect_cpu_features() & CPU_AVX2) != 0)
            row("AVX2", time_form([](const uint8_t* p, int64_t m) { return adler32_update_avx2(ADLER_START, p, m).s2; }));
#endif
        row("vector (SSE2)", time_form([](const uint8_t* p, int64_t m) { return adler32_update(ADLER_START, p, m).s2; }));
        row("portable", time_form([](const uint8_t* p, int64_t m) { return adler32_update_portable(ADLER_START, p, m).s2; }));
        row("zlib adler32", zl);
        if (sink == 1) std::printf(" ");
    }

    std::printf("\n## Floods of tiny dynamic blocks (16 MiB of compressed data in streams of 65,536 blocks)\n\n");
    std::printf("| stream | this decoder | reference | zlib | libdeflate |\n|---|---|---|---|---|\n");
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
    for (const Flood& f : floods) {
        // As many streams as make 16 MiB of compressed data: the most one request can carry.
        const double streams = 16777216.0 / static_cast<double>(f.z.size());
        d.load(f.z);
        d.ours(f.z, f.n);
        const double ours = best_seconds(repeats, [&] { d.ours(f.z, f.n); }) * streams;
        const double ref = best_seconds(std::max(1, repeats / 3), [&] { d.reference(f.z, f.n); }) * streams;
        const double zl = best_seconds(repeats, [&] { d.zlib(f.z, f.n); }) * streams;
        const double ld = best_seconds(repeats, [&] { d.libdeflate(f.z, f.n); }) * streams;
        std::printf("| %s (%.1f streams of %zu bytes) | %.3f s | %.3f s | %.3f s | %.3f s |\n", f.name, streams, f.z.size(),
                    ours, ref, zl, ld);
    }
    {
        // The normal large request's decoding: four full 2048 x 2048 photo-like frames.
        const StreamKind photo = corpus(2048)[0];
        const Bytes z = zlib_oracle::deflate(photo.raw, 6);
        d.load(z);
        const double ours = best_seconds(repeats, [&] { d.ours(z, photo.raw.size()); }) * 4;
        const double ref = best_seconds(std::max(1, repeats / 3), [&] { d.reference(z, photo.raw.size()); }) * 4;
        std::printf("| normal large request: four 2048 x 2048 photo-like frames | %.3f s | %.3f s | | |\n", ours, ref);
    }
    return 0;
}
