// Makes a mutated request consistent again where a mutation would stop the walk at once: each
// frame's zlib trailer is set to the Adler-32 of what its DEFLATE data decodes to (by zlib,
// leniently), then every chunk CRC is recomputed. The fuzzer thus reaches the decoder and the
// compositor with data it changed.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace fuzz {

inline uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void put_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24), p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8), p[3] = static_cast<uint8_t>(v);
}

struct Span {
    size_t offset, length;  // a piece of one frame's compressed data inside the image
};

// Sets the last four bytes of a frame's data (spread over its chunks) to the Adler-32 of the
// bytes zlib decodes from the DEFLATE part.
inline void repair_frame_adler(uint8_t* image, const std::vector<Span>& spans) {
    std::vector<uint8_t> z;
    for (const Span& s : spans) z.insert(z.end(), image + s.offset, image + s.offset + s.length);
    if (z.size() < 6) return;
    z_stream strm{};
    if (inflateInit2(&strm, -15) != Z_OK) return;
    static std::vector<uint8_t> out(16779264);
    strm.next_in = z.data() + 2;
    strm.avail_in = static_cast<uInt>(z.size() - 6);
    strm.next_out = out.data();
    strm.avail_out = static_cast<uInt>(out.size());
    inflate(&strm, Z_FINISH);
    const uLong produced = strm.total_out;
    inflateEnd(&strm);
    const uint32_t a = static_cast<uint32_t>(adler32(adler32(0, nullptr, 0), out.data(), static_cast<uInt>(produced)));
    uint8_t trailer[4];
    put_be32(trailer, a);
    // Write the trailer back through the spans, from the end.
    size_t remaining = 4;
    for (size_t i = spans.size(); i-- > 0 && remaining > 0;) {
        const Span& s = spans[i];
        const size_t take = std::min(remaining, s.length);
        std::memcpy(image + s.offset + s.length - take, trailer + remaining - take, take);
        remaining -= take;
    }
}

// image: the PNG bytes inside the request (mutable). Chunks are walked leniently.
inline void repair_checksums(uint8_t* image, size_t length) {
    if (length < 8) return;
    std::vector<Span> frame;
    size_t pos = 8;
    auto flush = [&] {
        if (!frame.empty()) repair_frame_adler(image, frame);
        frame.clear();
    };
    std::vector<size_t> chunks;
    while (pos + 12 <= length) {
        const size_t n = be32(image + pos);
        if (n > length - pos - 12) break;
        const uint8_t* type = image + pos + 4;
        if (std::memcmp(type, "IDAT", 4) == 0) {
            frame.push_back({pos + 8, n});
        } else if (std::memcmp(type, "fdAT", 4) == 0) {
            if (n >= 4) frame.push_back({pos + 12, n - 4});
        } else if (std::memcmp(type, "fcTL", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) {
            flush();
        }
        chunks.push_back(pos);
        pos += 12 + n;
    }
    flush();
    for (size_t c : chunks) {
        const size_t n = be32(image + c);
        put_be32(image + c + 8 + n, static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), image + c + 4, static_cast<uInt>(n + 4))));
    }
}

}  // namespace fuzz
