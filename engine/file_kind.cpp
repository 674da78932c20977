#include "engine/file_kind.h"

#include "checked/context_block.h"
#include "png/chunk_iterator.h"

namespace {

constexpr uint8_t PNG_SIGNATURE[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// Whether the file's bytes from offset hold the given ASCII text.
template <size_t N>
bool starts_with_text(Ctx& c, int64_t offset, const char (&text)[N]) {
    const int64_t n = static_cast<int64_t>(N) - 1;
    if (c.add(offset, n) > c.cb.image_length) return false;
    for (int64_t i = 0; i < n; ++i)
        if (c.get8(c.cb.image_bytes, c.add(offset, i)) != static_cast<uint8_t>(text[i])) return false;
    return true;
}

bool starts_with_bytes(Ctx& c, const uint8_t* bytes, int64_t n) {
    if (n > c.cb.image_length) return false;
    for (int64_t i = 0; i < n; ++i)
        if (c.get8(c.cb.image_bytes, i) != bytes[i]) return false;
    return true;
}

// Bit depths PNG allows with each colour type (PNG specification, 11.2.2).
bool depth_allowed(int64_t colour_type, int64_t depth) {
    switch (colour_type) {
        case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case 2:
        case 4:
        case 6: return depth == 8 || depth == 16;
        default: return false;
    }
}

}  // namespace

int64_t identify_file_kind(Ctx& c) {
    ContextBlock& cb = c.cb;
    if (cb.image_length == 0) return c.reject(Reason::empty_file);
    const int64_t compared = cb.image_length < 8 ? cb.image_length : 8;
    if (starts_with_bytes(c, PNG_SIGNATURE, compared)) return STATUS_OK;

    if (starts_with_text(c, 0, "GIF87a") || starts_with_text(c, 0, "GIF89a"))
        return c.reject(Reason::gif_file);
    constexpr uint8_t JPEG_START[3] = {0xFF, 0xD8, 0xFF};
    if (starts_with_bytes(c, JPEG_START, 3)) return c.reject(Reason::jpeg_file);
    if (starts_with_text(c, 0, "RIFF") && starts_with_text(c, 8, "WEBP")) return c.reject(Reason::webp_file);
    constexpr uint8_t MNG_SIGNATURE[8] = {138, 77, 78, 71, 13, 10, 26, 10};
    if (starts_with_bytes(c, MNG_SIGNATURE, 8)) return c.reject(Reason::mng_file);
    // AVIF, HEIF and MP4 files open with an ISO media "ftyp" box.
    if (starts_with_text(c, 4, "ftyp")) return c.reject(Reason::iso_media_file);
    // "PNG" in place but the bytes around it changed: line ends rewritten or the high bit
    // cleared, which is what the signature was designed to show.
    if (starts_with_text(c, 1, "PNG")) return c.reject(Reason::png_signature_text_mode);
    return c.reject(Reason::png_signature);
}

int64_t refine_pixel_format(Ctx& c) {
    const int64_t depth = c.get8(c.cb.image_bytes, 24);
    const int64_t colour_type = c.get8(c.cb.image_bytes, 25);
    if (colour_type != 0 && colour_type != 2 && colour_type != 3 && colour_type != 4 && colour_type != 6)
        return c.reject(Reason::colour_type_invalid);
    if (!depth_allowed(colour_type, depth)) return c.reject(Reason::bit_depth_invalid);
    if (c.get8(c.cb.image_bytes, 26) != 0) return c.reject(Reason::compression_method);
    if (c.get8(c.cb.image_bytes, 27) != 0) return c.reject(Reason::filter_method);
    const int64_t interlace = c.get8(c.cb.image_bytes, 28);
    if (interlace > 1) return c.reject(Reason::interlace_method);
    switch (colour_type) {
        case 3: return c.reject(Reason::palette_image);
        case 0: return c.reject(Reason::greyscale_image);
        case 2: return c.reject(Reason::rgb_image);
        case 4: return c.reject(Reason::grey_alpha_image);
        default: break;
    }
    if (depth == 16) return c.reject(Reason::rgba16_image);
    // 8-bit RGBA with every method 0: the interlacing is what the sampler refused.
    c.trap_if(interlace != 1);
    return c.reject(Reason::interlaced_image);
}

bool has_actl_chunk(Ctx& c) {
    ChunkIterator chunk{FIRST_CHUNK};
    while (chunk.read_header(c)) {
        if (!chunk.fits(c)) return false;
        if (chunk.type == chunk_type_code("IEND")) return false;
        if (chunk.type == chunk_type_code("acTL")) return true;
        chunk.advance();
    }
    return false;
}
