// One chunk header at a time, for every walk over the file's chunks: where the chunk starts,
// its length and type, where its data and its CRC lie and where the next chunk starts. The
// iterator reads nothing that lies past image_length; what a walk does at a chunk that does not
// fit (stop, or reject with its own reason) is the walk's.
#pragma once

#include "checked/checked.h"
#include "checked/context_block.h"
#include "png/png_header.h"

// The smallest chunk: the length, the type and the CRC, with no data.
constexpr int64_t CHUNK_FRAME_BYTES = 12;
// The first chunk's length field, just after the 8-byte signature.
constexpr int64_t FIRST_CHUNK = 8;

struct ChunkIterator {
    int64_t pos;          // the chunk's length field
    int64_t length = 0;   // the data's length, 0 to 2^32 - 1 as the field says
    int64_t type = 0;     // the four type bytes as one big-endian value (chunk_type_code)
    int64_t data = 0;     // the first data byte
    int64_t crc = 0;      // the CRC field, just after the data
    int64_t next = 0;     // the next chunk's length field

    // False when fewer than 12 bytes are left at pos, the chunk's header unread. Else reads the
    // length and the type and places the data, the CRC and the next chunk; the whole chunk may
    // still run past the data (fits() says). No offset can overflow: pos is inside the area
    // and length below 2^32.
    bool read_header(Ctx& c) {
        if (c.add(pos, CHUNK_FRAME_BYTES) > c.cb.image_length) return false;
        length = read_u32_be(c, pos);
        type = read_u32_be(c, c.add(pos, 4));
        data = c.add(pos, 8);
        crc = c.add(data, length);
        next = c.add(crc, 4);
        return true;
    }
    // Whether the chunk read last, its CRC included, ends inside the data.
    bool fits(Ctx& c) const { return next <= c.cb.image_length; }
    void advance() { pos = next; }
};
