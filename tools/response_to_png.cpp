// apng-response-to-png OUT.png < RESPONSE (--help: the usage)
// Reads a sampler response from standard input, prints its frame record and writes the
// canvas as an RGBA PNG with libpng.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

namespace {
// Copies the bytes because the offset need not be aligned for a uint32_t. They are taken in the
// host's byte order, and the caller must have checked that at + 4 lies within the data.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
}

const char* const USAGE =
    "usage: apng-response-to-png OUT.png < RESPONSE\n"
    "Reads one apng-sampler response on standard input, prints its frame record (size, frame\n"
    "count, selected frame, animating, next change time) and writes the canvas to OUT.png as an\n"
    "8-bit RGBA PNG. Exit status: 0 written; 1 not a complete response, or OUT.png cannot be\n"
    "written; 2 usage.\n"
    "  apng-request ball.apng 0.35 | apng-sampler | apng-response-to-png frame.png\n";
}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(USAGE, stdout);
        // Output to stdout is buffered, so a full disk may show up only at the flush; the exit
        // status reports it.
        return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
    }
    if (argc != 2) {
        fputs(USAGE, stderr);
        return 2;
    }
    std::vector<uint8_t> r;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, stdin)) > 0) r.insert(r.end(), buf, buf + n);
    // The length is tested first, so the magic and the fixed fields read below are known to be
    // there.
    if (r.size() < 32 || memcmp(r.data(), "KAG1", 4) != 0) {
        fprintf(stderr, "not a sampler response (%zu bytes)\n", r.size());
        return 1;
    }
    const uint32_t width = u32(r, 4), height = u32(r, 8);
    // Starting the product with size_t{4} keeps it from wrapping in 32 bits. A 2 x 1 canvas needs
    // 32 + 4 * 2 * 1 = 40 bytes, and a longer response is refused as well as a shorter one.
    if (r.size() != 32 + size_t{4} * width * height) {
        fprintf(stderr, "response size does not match %ux%u\n", width, height);
        return 1;
    }
    double next;
    memcpy(&next, r.data() + 24, 8);
    // 17 significant digits are enough to recover the exact double from the printed text.
    printf("%ux%u, %u frames; selected frame %u, animating %u, next change at %.17g s\n", width,
           height, u32(r, 12), u32(r, 16), u32(r, 20), next);

    // Opened after the response has been checked, so a bad response does not empty an existing
    // file.
    FILE* out = fopen(argv[1], "wb");
    if (!out) {
        fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so this must be set before the writing calls
    // that follow.
    if (setjmp(png_jmpbuf(png))) {
        fclose(out);
        return 1;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The canvas rows are already 8-bit RGBA without padding, so they go to libpng straight from
    // the response, 4 * width bytes apart.
    for (uint32_t y = 0; y < height; ++y) png_write_row(png, r.data() + 32 + size_t{4} * width * y);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(out);
    printf("wrote %s\n", argv[1]);
    return 0;
}
