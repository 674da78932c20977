// Builds PNG/APNG files and requests for tests. Every rule can be broken on purpose: chunks
// are written exactly as given, and a chunk's CRC can be spoiled.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Files are built in layers: the append helpers write integers, chunk() frames and checksums data,
// the typed helpers fill in chunk contents, png_file() joins chunks after the signature, and
// request() wraps the result for the sampler. PNG fields are big-endian and request fields
// little-endian, so the two families of append helpers must not be mixed up. Nothing checks that
// the pieces agree: sizes, frame counts, sequence numbers and chunk order are the caller's to get
// right or wrong.
inline void append_u32_be(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
inline void append_u16_be(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
inline void append_u32_le(Bytes& b, uint32_t v) {
    for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(v >> s));
}
inline void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

inline uint32_t png_crc(const uint8_t* p, size_t n) {
    // crc32 with a null buffer returns zlib's starting value, which the outer call continues from.
    return static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), p, static_cast<uInt>(n)));
}

// One chunk: length, type, data, CRC over type and data (spoiled when crc_delta != 0).
inline Bytes chunk(const std::string& type, const Bytes& data, uint32_t crc_delta = 0) {
    Bytes b;
    append_u32_be(b, static_cast<uint32_t>(data.size()));
    b.insert(b.end(), type.begin(), type.end());
    append(b, data);
    // The + 4 skips the length field, which a PNG CRC does not cover. The CRC is computed before
    // the append grows the buffer, so the pointer is still valid when read.
    append_u32_be(b, png_crc(b.data() + 4, b.size() - 4) + crc_delta);
    return b;
}

inline Bytes png_signature() { return {137, 80, 78, 71, 13, 10, 26, 10}; }

// The defaults describe 8-bit RGBA, the layout scanlines() produces. Changing them alters only the
// header, not the pixel data.
struct IhdrFields {
    uint32_t width = 1, height = 1;
    uint8_t bit_depth = 8, colour_type = 6, compression = 0, filter = 0, interlace = 0;
};
inline Bytes ihdr_chunk(const IhdrFields& f) {
    Bytes d;
    append_u32_be(d, f.width);
    append_u32_be(d, f.height);
    d.insert(d.end(), {f.bit_depth, f.colour_type, f.compression, f.filter, f.interlace});
    return chunk("IHDR", d);
}
inline Bytes ihdr_chunk(uint32_t w, uint32_t h) { return ihdr_chunk(IhdrFields{w, h}); }

// In APNG, num_plays 0 means endless repetition. num_frames is written as given, even if it
// differs from the frames that follow.
inline Bytes actl_chunk(uint32_t num_frames, uint32_t num_plays = 0) {
    Bytes d;
    append_u32_be(d, num_frames);
    append_u32_be(d, num_plays);
    return chunk("acTL", d);
}

// The defaults give a 1 x 1 frame at the origin shown for 1/10 second, with no disposal and SOURCE
// blending. Later frames must set sequence themselves, counting fdAT chunks too.
struct FctlFields {
    uint32_t sequence = 0, width = 1, height = 1, x = 0, y = 0;
    uint16_t delay_num = 1, delay_den = 10;
    uint8_t dispose = 0, blend = 0;
};
// Yields 5 * 4 + 2 * 2 + 2 = 26 bytes, in the order the fcTL chunk requires.
inline Bytes fctl_data(const FctlFields& f) {
    Bytes d;
    append_u32_be(d, f.sequence);
    append_u32_be(d, f.width);
    append_u32_be(d, f.height);
    append_u32_be(d, f.x);
    append_u32_be(d, f.y);
    append_u16_be(d, f.delay_num);
    append_u16_be(d, f.delay_den);
    d.push_back(f.dispose);
    d.push_back(f.blend);
    return d;
}
inline Bytes fctl_chunk(const FctlFields& f) { return chunk("fcTL", fctl_data(f)); }

// An fdAT chunk is the same compressed data an IDAT would hold, with a sequence number in front.
inline Bytes fdat_chunk(uint32_t sequence, const Bytes& zdata) {
    Bytes d;
    append_u32_be(d, sequence);
    append(d, zdata);
    return chunk("fdAT", d);
}
inline Bytes iend_chunk() { return chunk("IEND", {}); }

inline Bytes zlib_compress(const Bytes& raw, int level = 9) {
    // n goes in as the buffer's capacity and comes back as the compressed length, so the final
    // resize drops the unused tail.
    uLongf n = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(n);
    compress2(out.data(), &n, raw.data(), static_cast<uLong>(raw.size()), level);
    out.resize(n);
    return out;
}

// Filtered scanlines of an RGBA image (filter type per row), ready to compress.
inline Bytes scanlines(uint32_t width, uint32_t height, const Bytes& rgba, uint8_t filter = 0) {
    Bytes out;
    for (uint32_t y = 0; y < height; ++y) {
        // The filter byte only labels the row: the pixels are copied unchanged, so a nonzero
        // filter makes a decoder reconstruct something other than rgba. A 2 x 2 image gives 2 * (1
        // + 8) = 18 bytes.
        out.push_back(filter);
        out.insert(out.end(), rgba.begin() + y * width * 4, rgba.begin() + (y + 1) * width * 4);
    }
    return out;
}
// Compressed data of an unfiltered RGBA image.
inline Bytes image_data(uint32_t width, uint32_t height, const Bytes& rgba) {
    return zlib_compress(scanlines(width, height, rgba));
}
inline Bytes solid(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    Bytes px;
    for (uint32_t i = 0; i < width * height; ++i) px.insert(px.end(), {r, g, b, a});
    return px;
}

// A file is its signature followed by the given chunks.
inline Bytes png_file(const std::vector<Bytes>& chunks) {
    Bytes f = png_signature();
    for (const Bytes& c : chunks) append(f, c);
    return f;
}

// The size is 16 + image size + 8 * time_count. The length field follows the image passed in, so a
// mismatch has to be made by editing the returned bytes.
inline Bytes request(const Bytes& image, double time, uint32_t loop_limit = 0,
                     uint32_t time_count = 1) {
    Bytes r = {'K', 'A', 'T', '1'};
    append_u32_le(r, static_cast<uint32_t>(image.size()));
    append_u32_le(r, loop_limit);
    append_u32_le(r, time_count);
    append(r, image);
    uint8_t t[8];
    std::memcpy(t, &time, 8);
    // Repeats the same time, so the size matches the declared count even when that count is 0 or
    // 2.
    for (uint32_t k = 0; k < time_count; ++k) r.insert(r.end(), t, t + 8);
    return r;
}

// A one-frame animation of a solid w x h image, the common case of many tests.
inline Bytes simple_apng(uint32_t w, uint32_t h, const Bytes& rgba) {
    // The frame covers the whole canvas with sequence 0, and its fcTL precedes IDAT, which makes
    // the main image the first frame. rgba may hold any w * h pixels, not just one colour.
    FctlFields f;
    f.width = w;
    f.height = h;
    return png_file({ihdr_chunk(w, h), actl_chunk(1), fctl_chunk(f), chunk("IDAT", image_data(w, h, rgba)),
                     iend_chunk()});
}
