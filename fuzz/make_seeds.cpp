// Writes the seed corpora of the fuzz targets with the project's own fixture builders:
//   make_seeds <corpus-dir> [fixture-dir]
// creates <corpus-dir>/<target>/seed-N for every target; with a fixture directory, requests for
// its .apng files (made by independent encoders) join the request corpora.
//   make_seeds --gaps <dir>
// writes <dir>/fuzz_request/seed-N and <dir>/fuzz_inflate/seed-N: frame streams aimed at
// decoder paths the other seeds miss (scripts/fuzz-seeds.sh adds them to the generated seeds).
#include <sys/stat.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "tests/support/apng_writer.h"
#include "tests/support/deflate_writer.h"
#include "tests/support/process.h"

namespace {

// A file that cannot be opened is skipped without a message, so the directory must exist first;
// main creates the target directories before its first call. An existing seed of the same number
// is overwritten.
void write(const std::string& dir, int n, const Bytes& b) {
    const std::string path = dir + "/seed-" + std::to_string(n);
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
}

FctlFields frame(uint32_t seq, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint8_t dispose, uint8_t blend) {
    FctlFields f;
    f.sequence = seq, f.width = w, f.height = h, f.x = x, f.y = y, f.dispose = dispose, f.blend = blend;
    return f;
}

std::vector<Bytes> animations() {
    Bytes grad;
    // The largest values still fit a byte: red 7 * 30 = 210, green 5 * 40 = 200, alpha 100 + 7 *
    // 20 = 240.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) grad.insert(grad.end(), {uint8_t(x * 30), uint8_t(y * 40), 90, uint8_t(100 + x * 20)});
    const Bytes half = solid(3, 2, 255, 0, 0, 128);
    std::vector<Bytes> out;
    out.push_back(simple_apng(1, 1, {1, 2, 3, 4}));
    // Sequence numbers run 0 to 4 across fcTL and fdAT chunks together, while IDAT carries none.
    // The 3x2 frame at (4, 3) ends exactly at the right and bottom edges of the 8x6 canvas.
    out.push_back(png_file({ihdr_chunk(8, 6), actl_chunk(3), fctl_chunk(frame(0, 8, 6, 0, 0, 0, 0)),
                            chunk("IDAT", zlib_compress(scanlines(8, 6, grad, 4))),
                            fctl_chunk(frame(1, 3, 2, 4, 3, 1, 1)), fdat_chunk(2, zlib_compress(scanlines(3, 2, half, 3))),
                            fctl_chunk(frame(3, 3, 2, 1, 1, 2, 1)), fdat_chunk(4, zlib_compress(scanlines(3, 2, half, 1), 1)),
                            iend_chunk()}));
    // Default image, then one fdAT frame.
    out.push_back(png_file({ihdr_chunk(4, 4), actl_chunk(1), chunk("IDAT", image_data(4, 4, solid(4, 4, 5, 5, 5, 255))),
                            fctl_chunk(frame(0, 2, 2, 1, 1, 0, 0)), fdat_chunk(1, zlib_compress(scanlines(2, 2, solid(2, 2, 9, 8, 7, 6), 2), 0)),
                            iend_chunk()}));
    return out;
}

// A one-frame animation of w x h pixels whose frame data is the stream z.
Bytes one_frame(uint32_t w, uint32_t h, const Bytes& z) {
    return png_file({ihdr_chunk(w, h), actl_chunk(1), fctl_chunk(frame(0, w, h, 0, 0, 0, 0)), chunk("IDAT", z), iend_chunk()});
}

Bytes zeros_row_data(uint32_t w, uint32_t h) { return Bytes(static_cast<size_t>(h) * (1 + 4 * w), 0); }

void fixed_zeros(BitWriter& w, int count) {
    for (int i = 0; i < count; ++i) fixed_symbol(w, 0);
}

// One final dynamic block that sends `raw` as literals in the literal/length code `lit`.
Bytes dynamic_literal_stream(const std::vector<int>& lit, const Bytes& raw) {
    BitWriter w;
    const DynamicCodes c = dynamic_header(w, true, lit, {1});
    for (uint8_t b : raw) dynamic_symbol(w, c, b);
    dynamic_symbol(w, c, 256);
    return zlib_wrap(w.finish(), raw);
}

// Frame streams for decoder paths that the suites' requests and short fuzzing runs do not
// reach: limits, rejects inside the fast loop, codes whose shape changes the table's root, and
// headers cut off in each of their fields. Each comes with the frame size it is for.
struct GapStream {
    uint32_t width, height;
    Bytes z;
};
std::vector<GapStream> gap_streams() {
    std::vector<GapStream> out;
    {
        // 65,537 empty fixed blocks before the frame's data: one more block than a stream may hold.
        BitWriter w;
        for (int b = 0; b < 65537; ++b) w.bits(0, 1), w.bits(1, 2), fixed_symbol(w, 256);
        w.bits(1, 1), w.bits(1, 2);
        fixed_zeros(w, 5);
        fixed_symbol(w, 256);
        out.push_back({1, 1, zlib_wrap(w.finish(), zeros_row_data(1, 1))});
    }
    {
        // Length symbol 286, which has no length, with hundreds of output bytes and input still
        // ahead: refused inside the fast loop, not by the careful one.
        BitWriter w;
        w.bits(1, 1), w.bits(1, 2);
        fixed_zeros(w, 8);
        fixed_symbol(w, 286);
        fixed_zeros(w, 64);
        fixed_symbol(w, 256);
        out.push_back({16, 16, zlib_wrap(w.finish(), zeros_row_data(16, 16))});
    }
    {
        // A 256-byte window (CINFO 0) and a match 260 bytes back, which the output allows but
        // the window does not.
        BitWriter w;
        w.bits(1, 1), w.bits(1, 2);
        fixed_zeros(w, 300);
        fixed_match(w, 10, 260);
        fixed_zeros(w, 210);
        fixed_symbol(w, 256);
        out.push_back({16, 8, zlib_wrap(w.finish(), zeros_row_data(16, 8), 0x08)});
    }
    {
        // A literal code of eleven symbols with lengths 1 to 10 (and 10 again for end of block):
        // a long code of few symbols, over more than 4 KiB of output.
        std::vector<int> lit(257, 0);
        for (int s = 0; s < 10; ++s) lit[s] = s + 1;
        lit[256] = 10;
        out.push_back({64, 16, dynamic_literal_stream(lit, zeros_row_data(64, 16))});
    }
    {
        // Literals 0 and 1 with codes of 1 and 2 bits and a 2-bit end of block, over more than
        // 4 KiB: a root of literal pairs.
        std::vector<int> lit(257, 0);
        lit[0] = 1, lit[1] = 2, lit[256] = 2;
        Bytes raw = zeros_row_data(64, 16);
        for (size_t i = 0; i < raw.size(); ++i) raw[i] = i % 257 == 0 ? 0 : static_cast<uint8_t>((i * 7 / 3) & 1);
        out.push_back({64, 16, dynamic_literal_stream(lit, raw)});
    }
    {
        // End of block as the only literal/length code (one bit), then the unused code.
        std::vector<int> lit(257, 0);
        lit[256] = 1;
        BitWriter w;
        dynamic_header(w, true, lit, {1});
        w.bits(1, 1);
        w.bits(0, 7);
        out.push_back({4, 4, zlib_wrap(w.finish(), zeros_row_data(4, 4))});
    }
    {
        // A frame of 128 x 128 in stored blocks: Adler-32 over more than 64 KiB at once.
        Bytes rgba(128 * 128 * 4);
        for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 37 + (i >> 10));
        out.push_back({128, 128, zlib_compress(scanlines(128, 128, rgba), 0)});
    }
    for (uint32_t width = 1; width <= 3; ++width) {
        // Narrow frames of Paeth rows only.
        Bytes rgba(width * 6 * 4);
        for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 53 + 11);
        out.push_back({width, 6, zlib_compress(scanlines(width, 6, rgba, 4), 9)});
    }
    {
        // A dynamic stream cut off inside each field of its header, one cut a byte.
        Bytes raw;
        for (int i = 0; i < 8 * 33; ++i) raw.push_back(i % 33 == 0 ? 1 : static_cast<uint8_t>("delay canvas "[i % 13]));
        const Bytes z = zlib_compress(raw, 9);
        for (size_t cut = 3; cut < std::min<size_t>(z.size(), 40); ++cut)
            out.push_back({8, 8, Bytes(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(cut))});
    }
    return out;
}

}  // namespace

// A directory that cannot be opened gives an empty list, so main then writes only the built-in
// seeds.
std::vector<std::string> fixture_files(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            // The length test comes first because size() - 5 would wrap for a shorter name; it
            // also leaves out a file called just ".apng".
            if (name.size() > 5 && name.substr(name.size() - 5) == ".apng") names.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    // readdir promises no order; sorting keeps each fixture's seed number the same from run to
    // run.
    std::sort(names.begin(), names.end());
    return names;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--gaps") {
        // The targeted streams, as requests for the request targets and, with their frames'
        // sizes, as fuzz_inflate inputs: generated seeds, not committed ones.
        const std::string root = argv[2];
        for (const char* t : {"fuzz_request", "fuzz_inflate"}) mkdir((root + "/" + t).c_str(), 0755);
        int n = 0;
        for (const GapStream& g : gap_streams()) {
            write(root + "/fuzz_request", n, request(one_frame(g.width, g.height, g.z), 0.0));
            const size_t size = static_cast<size_t>(g.height) * (1 + 4 * g.width);
            Bytes input = {uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
            input.insert(input.end(), g.z.begin(), g.z.end());
            write(root + "/fuzz_inflate", n, input);
            ++n;
        }
        return 0;
    }
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: %s corpus-dir [fixture-dir]\n       %s --gaps dir\n", argv[0], argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    for (const char* t : {"fuzz_request", "fuzz_request_repaired", "fuzz_inflate", "fuzz_huffman"})
        mkdir((root + "/" + t).c_str(), 0755);

    int n = 0;
    for (const Bytes& png : animations()) {
        write(root + "/fuzz_request", n, request(png, 0.15, 0));
        write(root + "/fuzz_request_repaired", n, request(png, 0.15 * n, n % 2));
        ++n;
    }
    if (argc == 3) {
        for (const std::string& path : fixture_files(argv[2])) {
            const Bytes png = process_detail::read_file(path);
            write(root + "/fuzz_request", n, request(png, 0.25));
            write(root + "/fuzz_request_repaired", n, request(png, 0.05 * n, 0));
            ++n;
        }
    }

    // Inflate: three bytes of expected size, then the stream.
    auto inflate_seed = [](const Bytes& raw, const Bytes& z) {
        Bytes s = {uint8_t(raw.size() >> 16), uint8_t(raw.size() >> 8), uint8_t(raw.size())};
        s.insert(s.end(), z.begin(), z.end());
        return s;
    };
    Bytes text;
    for (int i = 0; i < 600; ++i) text.push_back(static_cast<uint8_t>("frame canvas delay "[i % 19]));
    n = 0;
    for (int level : {0, 1, 6, 9}) write(root + "/fuzz_inflate", n++, inflate_seed(text, zlib_compress(text, level)));
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(1, 2);
        fixed_symbol(w, 'a');
        fixed_match(w, 258, 1);
        fixed_symbol(w, 256);
        const Bytes raw(259, 'a');
        write(root + "/fuzz_inflate", n++, inflate_seed(raw, zlib_wrap(w.finish(), raw)));
    }
    {
        // Bytes of few values, most of them small (short literal codes, a few bits a byte), in
        // blocks long enough for the decoder to switch to a root of literal pairs.
        Bytes raw;
        uint32_t x = 12345;
        for (int i = 0; i < 12000; ++i) {
            x = x * 1103515245u + 12345u;
            const uint32_t r = (x >> 16) & 0xff;
            raw.push_back(static_cast<uint8_t>(r < 128 ? 0 : r < 192 ? 1 : r < 224 ? 2 : r < 240 ? 3 : r & 15));
        }
        for (int level : {1, 9}) write(root + "/fuzz_inflate", n++, inflate_seed(raw, zlib_compress(raw, level)));
    }

    // Huffman: mode byte, then lengths.
    n = 0;
    write(root + "/fuzz_huffman", n++, {0, 1, 1});
    write(root + "/fuzz_huffman", n++, {1, 0, 0, 1});
    write(root + "/fuzz_huffman", n++, {2, 2, 1, 3, 3, 4, 4, 4, 4});
    Bytes fixed = {0};
    for (int i = 0; i < 288; ++i) fixed.push_back(i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8);
    write(root + "/fuzz_huffman", n++, fixed);
    return 0;
}
