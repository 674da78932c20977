// Writes the seed corpora of the fuzz targets with the project's own fixture builders:
//   make_seeds <corpus-dir> [fixture-dir]
// creates <corpus-dir>/<target>/seed-N for every target; with a fixture directory, requests for
// its .apng files (made by independent encoders) join the request corpora.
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
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: %s corpus-dir [fixture-dir]\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    // mkdir makes one level only, so the corpus directory itself must exist. Its result is
    // ignored, which lets a rerun reuse the directories.
    for (const char* t : {"fuzz_request", "fuzz_request_repaired", "fuzz_inflate", "fuzz_huffman"})
        mkdir((root + "/" + t).c_str(), 0755);

    // The count runs on from the animations into the fixtures: three animations take seed-0 to
    // seed-2, so the first fixture becomes seed-3.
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
        // The size is big-endian: 600 bytes give 0, 2, 88.
        Bytes s = {uint8_t(raw.size() >> 16), uint8_t(raw.size() >> 8), uint8_t(raw.size())};
        s.insert(s.end(), z.begin(), z.end());
        return s;
    };
    Bytes text;
    // The phrase has 19 characters, so the index never reaches its terminating zero.
    for (int i = 0; i < 600; ++i) text.push_back(static_cast<uint8_t>("frame canvas delay "[i % 19]));
    n = 0;
    for (int level : {0, 1, 6, 9}) write(root + "/fuzz_inflate", n++, inflate_seed(text, zlib_compress(text, level)));
    {
        // A hand-built block: final flag 1, then type 1 for the fixed codes. One literal and an
        // overlapping match of length 258 at distance 1 give the 259 bytes of raw; symbol 256 ends
        // the block.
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
        // A fixed start value makes every run write the same bytes; the unsigned product wraps
        // modulo 2^32.
        uint32_t x = 12345;
        for (int i = 0; i < 12000; ++i) {
            x = x * 1103515245u + 12345u;
            const uint32_t r = (x >> 16) & 0xff;
            // Of the 256 values of r, 128 give 0, 64 give 1, 32 give 2 and 16 give 3; the last 16
            // spread over 0 to 15.
            raw.push_back(static_cast<uint8_t>(r < 128 ? 0 : r < 192 ? 1 : r < 224 ? 2 : r < 240 ? 3 : r & 15));
        }
        for (int level : {1, 9}) write(root + "/fuzz_inflate", n++, inflate_seed(raw, zlib_compress(raw, level)));
    }

    // Huffman: mode byte, then lengths.
    n = 0;
    // Summing 2^-length over the nonzero lengths, these three seeds give 1, 1/2 and 5/4: a
    // complete, an incomplete and an oversubscribed set.
    write(root + "/fuzz_huffman", n++, {0, 1, 1});
    write(root + "/fuzz_huffman", n++, {1, 0, 0, 1});
    write(root + "/fuzz_huffman", n++, {2, 2, 1, 3, 3, 4, 4, 4, 4});
    Bytes fixed = {0};
    // Deflate's fixed literal/length code. All 288 lengths are needed to make it complete, though
    // symbols 286 and 287 never occur in valid data.
    for (int i = 0; i < 288; ++i) fixed.push_back(i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8);
    write(root + "/fuzz_huffman", n++, fixed);
    return 0;
}
