#include "png/frame_data.h"

#include "png/png_header.h"

// A frame's data are chunk payloads after the signature, IHDR and one chunk header, so a whole
// request never reaches the size test below; it stays a rejection because append_frame_data
// refuses arguments of its own that do not fit, whoever calls it.
static_assert(IMAGE_AREA_SIZE - (FIRST_CHUNK_AFTER_IHDR + 12) < ZLIB_AREA_SIZE,
              "no file's frame data can fill zlib_buffer");

int64_t append_frame_data(Ctx& c, int64_t source_offset, int64_t byte_count) {
    ContextBlock& cb = c.cb;
    if (byte_count > c.sub(ZLIB_AREA_SIZE, cb.zlib_length)) return c.reject(Reason::frame_data_too_long);
    c.copy(cb.zlib_buffer, cb.zlib_length, cb.image_bytes, source_offset, byte_count);
    cb.zlib_length = c.add(cb.zlib_length, byte_count);
    return STATUS_OK;
}
