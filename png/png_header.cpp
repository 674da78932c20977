#include "png/png_header.h"

namespace {
constexpr uint8_t PNG_SIGNATURE[8] = {137, 80, 78, 71, 13, 10, 26, 10};
}

int64_t validate_png_header(Ctx& c) {
    ContextBlock& cb = c.cb;
    if (cb.image_length < FIRST_CHUNK_AFTER_IHDR) return c.reject(Reason::png_too_short);
    // From here on every offset read is a constant below 33, inside the data.
    for (int64_t i = 0; i < 8; ++i)
        if (c.get8(cb.image_bytes, i) != PNG_SIGNATURE[i]) return c.reject(Reason::png_signature);
    if (read_u32_be(c, 8) != 13) return c.reject(Reason::ihdr_length);
    if (read_u32_be(c, 12) != chunk_type_code("IHDR")) return c.reject(Reason::ihdr_type);
    if (check_chunk_crc(c, 12, 29) != 0) return c.reject(Reason::ihdr_crc);

    cb.canvas_width = read_u32_be(c, 16);
    cb.canvas_height = read_u32_be(c, 20);
    if (cb.canvas_width < 1 || cb.canvas_width > MAX_CANVAS_SIDE || cb.canvas_height < 1 ||
        cb.canvas_height > MAX_CANVAS_SIDE)
        return c.reject(Reason::canvas_size);

    // 8-bit RGBA, compression and filter method 0 (one 16-bit test), no interlace.
    if (c.get8(cb.image_bytes, 24) != 8 || c.get8(cb.image_bytes, 25) != 6 ||
        read_u16_be(c, 26) != 0 || c.get8(cb.image_bytes, 28) != 0)
        return c.reject(Reason::pixel_format);
    return STATUS_OK;
}
