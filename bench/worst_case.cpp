// Worst-case cost of adversarial requests, measured on the real executable: wall time (median
// of several runs) and peak resident memory, beside zlib inflating the same frame data in this
// process as a peer for the decoding part. Prints a Markdown table. Each request's time selects
// the last frame, so every frame is both decoded and composited.
//   worst_case [runs]
//   worst_case write DIR    writes the requests to DIR/<slug>.req and DIR/index.tsv (slug, name)
//                           for bench/whole_process.py
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "inflate/pair_root.h"
#include "tests/support/apng_writer.h"
#include "tests/support/deflate_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Measure {
    int status;
    double seconds;
    long peak_kib;
};

Measure run_once(const std::string& exe, const std::string& input_path) {
    const auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int in = open(input_path.c_str(), O_RDONLY);
        int out = open("/dev/null", O_WRONLY);
        dup2(in, 0);
        dup2(out, 1);
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int ws = 0;
    rusage ru{};
    wait4(pid, &ws, 0, &ru);
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    return {WIFEXITED(ws) ? WEXITSTATUS(ws) : -1, s, ru.ru_maxrss};
}

FctlFields frame(uint32_t seq, uint32_t w, uint32_t h, uint8_t blend = 0) {
    FctlFields f;
    f.sequence = seq, f.width = w, f.height = h, f.blend = blend;
    return f;
}

// Frames' compressed data, kept for the zlib peer.
struct Case {
    std::string slug, name;
    Bytes png;
    std::vector<std::pair<Bytes, size_t>> streams;  // zlib stream, inflated size
    double time = 0.0;                              // selects the last frame
};

// Every frame here lasts 0.1 s: the middle of the last one.
double last_frame_time(size_t frames) { return (static_cast<double>(frames) - 0.5) / 10.0; }

Bytes four_frames(const Bytes& z, uint8_t blend, std::vector<std::pair<Bytes, size_t>>& streams, size_t raw) {
    std::vector<Bytes> chunks = {ihdr_chunk(2048, 2048), actl_chunk(4), fctl_chunk(frame(0, 2048, 2048, blend)),
                                 chunk("IDAT", z)};
    uint32_t seq = 1;
    for (int i = 1; i < 4; ++i) {
        chunks.push_back(fctl_chunk(frame(seq++, 2048, 2048, blend)));
        chunks.push_back(fdat_chunk(seq++, z));
    }
    chunks.push_back(iend_chunk());
    for (int i = 0; i < 4; ++i) streams.push_back({z, raw});
    return png_file(chunks);
}

// 2048-pixel-wide frames whose streams `stream_for(size)` makes, as many as the 16 MiB image
// limit holds: at most `max_rows` rows a frame keeps each stream within the 65,536-block limit.
// A first frame is the size of the canvas, so all frames are 2048 x max_rows but perhaps a
// shorter last one.
template <typename StreamFor>
Case block_flood(const std::string& slug, const std::string& blocks, uint32_t max_rows, StreamFor stream_for) {
    constexpr uint32_t width = 2048;
    constexpr size_t row_bytes = 1 + 4 * width, image_limit = 16777216, frame_overhead = 38 + 16;
    const Bytes full = stream_for(max_rows * row_bytes);
    std::vector<std::pair<Bytes, uint32_t>> frames;  // stream, rows
    size_t used = 8 + 25 + 20 + 12;                  // signature, IHDR, acTL, IEND
    while (used + frame_overhead + full.size() <= image_limit) {
        frames.push_back({full, max_rows});
        used += frame_overhead + full.size();
    }
    // The last frame takes the rows that still fit (about full.size() / max_rows bytes a row).
    for (uint32_t rows = static_cast<uint32_t>((image_limit - used - frame_overhead) * max_rows / full.size());
         rows > 0; --rows) {
        Bytes z = stream_for(rows * row_bytes);
        if (used + frame_overhead + z.size() <= image_limit) {
            frames.push_back({std::move(z), rows});
            break;
        }
    }
    Case c{slug, std::to_string(frames.size()) + " frames of " + blocks + " (16 MiB)", {}, {}};
    std::vector<Bytes> chunks = {ihdr_chunk(width, max_rows), actl_chunk(static_cast<uint32_t>(frames.size()))};
    uint32_t seq = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto& [z, rows] = frames[i];
        chunks.push_back(fctl_chunk(frame(seq++, width, rows)));
        chunks.push_back(i == 0 ? chunk("IDAT", z) : fdat_chunk(seq++, z));
        c.streams.push_back({z, rows * row_bytes});
    }
    chunks.push_back(iend_chunk());
    c.png = png_file(chunks);
    c.time = last_frame_time(frames.size());
    return c;
}

std::vector<Case> cases() {
    std::vector<Case> out;
    {
        // One 1 x 1 frame whose stream is nearly 16 MiB of empty stored blocks: refused at the
        // 65,537th block, after the walker has checked every byte's CRC and gathered them.
        Bytes z = {0x78, 0x01};
        const size_t blocks = (16777216 - 200) / 5;
        for (size_t i = 0; i < blocks; ++i) z.insert(z.end(), {0x00, 0x00, 0x00, 0xFF, 0xFF});
        z.insert(z.end(), {0, 0, 0, 1});
        Case c{"stored-flood", "16 MiB of empty stored blocks (rejected at block 65,537)", {}, {}};
        c.png = png_file({ihdr_chunk(1, 1), actl_chunk(1), fctl_chunk(frame(0, 1, 1)), chunk("IDAT", z), iend_chunk()});
        out.push_back(std::move(c));
    }
    {
        // The largest frame whose data fits the image limit in stored blocks, 2048 x 2047: the
        // input, its gathered data, the decoded rows, the canvas and the response each fill
        // nearly the whole of their region, so this request touches the most memory.
        Case c{"stored-frame", "one 2048 x 2047 frame in stored blocks (the most memory touched)", {}, {}};
        Bytes rgba(2048 * 2047 * 4);
        uint32_t x = 7;
        for (uint8_t& b : rgba) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 24);
        const Bytes raw = scanlines(2048, 2047, rgba);
        const Bytes z = zlib_compress(raw, 0);
        c.png = png_file({ihdr_chunk(2048, 2047), actl_chunk(1), fctl_chunk(frame(0, 2048, 2047)), chunk("IDAT", z),
                          iend_chunk()});
        c.streams.push_back({z, raw.size()});
        c.time = last_frame_time(1);
        out.push_back(std::move(c));
    }
    {
        Case c{"one-pixel-frames", "65,536 one-pixel frames", {}, {}};
        c.time = last_frame_time(65536);
        const Bytes z = image_data(1, 1, {1, 2, 3, 4});
        std::vector<Bytes> chunks = {ihdr_chunk(1, 1), actl_chunk(65536), fctl_chunk(frame(0, 1, 1)), chunk("IDAT", z)};
        uint32_t seq = 1;
        for (int i = 1; i < 65536; ++i) {
            chunks.push_back(fctl_chunk(frame(seq++, 1, 1)));
            chunks.push_back(fdat_chunk(seq++, z));
        }
        chunks.push_back(iend_chunk());
        c.png = png_file(chunks);
        for (int i = 0; i < 65536; ++i) c.streams.push_back({z, 5});
        out.push_back(std::move(c));
    }
    {
        Case c{"paeth-source", "four full 2048 x 2048 frames, Paeth rows, SOURCE", {}, {}};
        c.time = last_frame_time(4);
        Bytes rgba(2048 * 2048 * 4);
        uint32_t x = 1;
        for (size_t i = 0; i < rgba.size(); ++i) {
            x = x * 1103515245 + 12345;
            rgba[i] = static_cast<uint8_t>((i / 4 % 2048) / 8 + (i / 8192) / 16 + (i % 4 == 0 ? (x >> 16) & 1 : 0));
        }
        const Bytes raw = scanlines(2048, 2048, rgba, 4);
        c.png = four_frames(zlib_compress(raw, 6), 0, c.streams, raw.size());
        out.push_back(std::move(c));
    }
    {
        Case c{"distance-1", "long matches at distance 1 (four transparent 2048 x 2048 frames)", {}, {}};
        c.time = last_frame_time(4);
        const Bytes raw(2048 * (1 + 4 * 2048), 0);
        c.png = four_frames(zlib_compress(raw, 9), 0, c.streams, raw.size());
        out.push_back(std::move(c));
    }
    {
        // Each frame: 65,535 empty dynamic blocks (a table build each), then a fixed block of
        // distance-1 matches that fills the 2048 x 2048 frame with zeros.
        BitWriter w;
        for (int b = 0; b < 65535; ++b) {
            w.bits(0, 1);
            w.bits(2, 2);
            w.bits(0, 5);   // HLIT 257
            w.bits(0, 5);   // HDIST 1
            w.bits(14, 4);  // HCLEN 18: up to the position of symbol 1
            static const int order[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
            for (int s : order) w.bits(s == 1 ? 1 : (s == 18 || s == 0) ? 2 : 0, 3);
            // Code-length code: 1 -> "0", 0 -> "10", 18 -> "11".
            w.code(3, 2), w.bits(127, 7);  // 138 zeros
            w.code(3, 2), w.bits(107, 7);  // 118 zeros: symbols 0..255
            w.code(0, 1);                  // symbol 256: length 1, the only literal/length code
            w.code(2, 2);                  // the one distance length: 0
            w.code(0, 1);                  // end of block
        }
        w.bits(1, 1);
        w.bits(1, 2);
        fixed_symbol(w, 0);
        const size_t total = 2048 * (1 + 4 * 2048);
        size_t done = 1;
        while (total - done >= 258) fixed_match(w, 258, 1), done += 258;
        if (total - done >= 3) fixed_match(w, static_cast<int>(total - done), 1), done = total;
        while (done < total) fixed_symbol(w, 0), ++done;
        fixed_symbol(w, 256);
        const Bytes raw(total, 0);
        Case c{"empty-dynamic-blocks", "65,535 empty dynamic blocks before each of four full frames", {}, {}};
        c.time = last_frame_time(4);
        c.png = four_frames(zlib_wrap(w.finish(), raw), 0, c.streams, raw.size());
        out.push_back(std::move(c));
    }
    // 511 rows of 64-byte blocks and 7 rows of one-byte blocks stay within 65,536 blocks a stream.
    out.push_back(block_flood("one-bit-literal-flood", "dynamic blocks of 64 one-bit literals", 511,
                               [](size_t size) { return one_bit_literal_stream(size, 64); }));
    out.push_back(block_flood("long-code-flood", "dynamic blocks declaring 15-bit codes, one literal each", 7, long_code_stream));
    out.push_back(block_flood("eleven-bit-code-flood", "dynamic blocks declaring 11-bit codes in the fewest bits, one literal each",
                              7, eleven_bit_code_stream));
    out.push_back(block_flood("many-symbol-flood", "dynamic blocks declaring 260 symbols up to 11 bits, one literal each",
                              7, many_symbol_code_stream));
    out.push_back(block_flood("lengths-one-by-one-flood",
                              "dynamic blocks declaring 273 symbols of 8 and 9 bits, every length sent by itself, one literal each",
                              7, lengths_one_by_one_stream));
    out.push_back(block_flood("eight-and-nine-runs-flood",
                              "dynamic blocks declaring the same 273 symbols, three header items for every eight lengths, one literal each",
                              7, eight_and_nine_runs_stream));
    {
        // Blocks just long enough to switch to a pair root, each with a code whose root is
        // whole and mostly pairs: the most pair-root passes four full frames can ask for.
        Case c{"pair-root-blocks", "dynamic blocks of 4,129 one-bit literals that switch to pair roots (four 2048 x 2048 frames)", {}, {}};
        c.time = last_frame_time(4);
        const size_t raw = 2048 * (1 + 4 * 2048);
        c.png = four_frames(short_literal_block_stream(raw, PAIRS_AFTER + 33), 0, c.streams, raw);
        out.push_back(std::move(c));
    }
    {
        // Every pixel of all four frames is blended OVER (the first onto the transparent canvas),
        // with colour and alpha (1 to 254) changing from pixel to pixel.
        Case c{"over-blend", "maximal OVER blending (four 2048 x 2048 frames, alpha 1 to 254)", {}, {}};
        c.time = last_frame_time(4);
        Bytes rgba(2048 * 2048 * 4);
        for (size_t y = 0; y < 2048; ++y)
            for (size_t x = 0; x < 2048; ++x) {
                // A function of x + y: each row is the one above moved by a pixel, so zlib
                // finds long matches and the request stays small.
                uint8_t* p = &rgba[(y * 2048 + x) * 4];
                const size_t d = x + y;
                p[0] = static_cast<uint8_t>(3 * d), p[1] = static_cast<uint8_t>(5 * d), p[2] = static_cast<uint8_t>(d);
                p[3] = static_cast<uint8_t>(d % 254 + 1);
            }
        const Bytes raw = scanlines(2048, 2048, rgba);
        c.png = four_frames(zlib_compress(raw, 9), 1, c.streams, raw.size());
        out.push_back(std::move(c));
    }
    return out;
}

double zlib_peer_seconds(const Case& c) {
    std::vector<uint8_t> out(16779264);
    const auto start = Clock::now();
    for (const auto& [z, size] : c.streams) {
        uLongf n = static_cast<uLongf>(out.size());
        uncompress(out.data(), &n, z.data(), static_cast<uLong>(z.size()));
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool write_file(const std::string& path, const Bytes& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

}  // namespace

// Phase 1 writes the requests to files and re-executes this program for phase 2, which
// measures: a process forked from a small parent starts with a small peak-memory record.
int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "measure") {
        const int runs = std::max(1, atoi(argv[2]));
        printf("| request | input bytes | exit | wall time (median of %d) | peak memory | zlib inflating the same frame data |\n", runs);
        printf("|---|---|---|---|---|---|\n");
        for (int i = 3; i + 3 < argc; i += 4) {
            std::vector<double> times;
            Measure m{};
            for (int r = 0; r < runs; ++r) {
                m = run_once(SAMPLER_PATH, argv[i + 1]);
                times.push_back(m.seconds);
            }
            std::sort(times.begin(), times.end());
            printf("| %s | %s | %d | %.3f s | %.1f MiB (%ld KiB) | %s |\n", argv[i], argv[i + 2], m.status,
                   times[times.size() / 2], m.peak_kib / 1024.0, m.peak_kib, argv[i + 3]);
            unlink(argv[i + 1]);
        }
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "write") {
        const std::string dir = argv[2];
        FILE* index = fopen((dir + "/index.tsv").c_str(), "w");
        if (index == nullptr) return 1;
        for (const Case& c : cases()) {
            if (!write_file(dir + "/" + c.slug + ".req", request(c.png, c.time))) return 1;
            fprintf(index, "%s\t%s\n", c.slug.c_str(), c.name.c_str());
        }
        return fclose(index) == 0 ? 0 : 1;
    }
    const std::string runs = argc > 1 ? argv[1] : "5";
    std::vector<std::string> args = {argv[0], "measure", runs};
    int n = 0;
    for (const Case& c : cases()) {
        const std::string path = "/tmp/apng-worst-case-" + std::to_string(getpid()) + "-" + std::to_string(n++) + ".req";
        const Bytes req = request(c.png, c.time);
        if (!write_file(path, req)) return 1;
        char peer[64] = "n/a";
        if (!c.streams.empty()) snprintf(peer, sizeof peer, "%.3f s", zlib_peer_seconds(c));
        args.insert(args.end(), {c.name, path, std::to_string(req.size()), peer});
    }
    std::vector<char*> cargs;
    for (std::string& a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    fflush(stdout);
    execv("/proc/self/exe", cargs.data());
    return 1;
}
