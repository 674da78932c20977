// Big-endian readers over image_bytes, the PNG chunk CRC, and the signature/IHDR check.
#pragma once

#include "checked/checked.h"
#include "checked/context_block.h"

constexpr int64_t FIRST_CHUNK_AFTER_IHDR = 33;

// Chunk types as the big-endian value of their four bytes.
constexpr int64_t chunk_type_code(const char (&t)[5]) {
    return (static_cast<int64_t>(static_cast<uint8_t>(t[0])) << 24) |
           (static_cast<int64_t>(static_cast<uint8_t>(t[1])) << 16) |
           (static_cast<int64_t>(static_cast<uint8_t>(t[2])) << 8) |
           static_cast<int64_t>(static_cast<uint8_t>(t[3]));
}

// Both readers test each byte index against the area, in increasing order, never against
// image_length: callers bound their offsets by the data first.
inline int64_t read_u16_be(Ctx& c, int64_t offset) {
    const int64_t hi = c.get8(c.cb.image_bytes, offset);
    const int64_t lo = c.get8(c.cb.image_bytes, c.add(offset, 1));
    return c.add(c.mul(hi, 256), lo);
}
inline int64_t read_u32_be(Ctx& c, int64_t offset) {
    const int64_t hi = read_u16_be(c, offset);
    const int64_t lo = read_u16_be(c, c.add(offset, 2));
    return c.add(c.mul(hi, 65536), lo);
}

int64_t build_crc_table(Ctx& c);
// 0 when the CRC-32 of image_bytes[start, end) equals the big-endian word at end, else 64.
int64_t check_chunk_crc(Ctx& c, int64_t start, int64_t end);
// Signature and IHDR; sets canvas_width and canvas_height.
int64_t validate_png_header(Ctx& c);
