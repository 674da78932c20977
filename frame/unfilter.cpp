// PNG filter method 0: None, Sub, Up, Average, Paeth (PNG specification, section 9).
#include "frame/frame.h"

int64_t paeth_predictor(int64_t a, int64_t b, int64_t c) {
    // |p - a|, |p - b|, |p - c| for p = a + b - c; inputs are bytes, so nothing overflows.
    const int64_t pa = b > c ? b - c : c - b;
    const int64_t pb = a > c ? a - c : c - a;
    const int64_t sum = a + b - 2 * c;
    const int64_t pc = sum < 0 ? -sum : sum;
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}

// Bytes per pixel is always 4. The first row (offset 0) has no row above; the first pixel of a
// row has no pixel to its left.
int64_t unfilter_row(Ctx& c, int64_t row_start, int64_t stride) {
    uint8_t(&buf)[SCANLINE_AREA_SIZE] = c.cb.scanline_buffer;
    const int64_t type = c.get8(buf, row_start);
    if (type == 0) return STATUS_OK;
    const int64_t first_data = c.add(row_start, 1);
    const int64_t second_pixel = c.add(row_start, 5);
    const int64_t end = c.add(row_start, stride);
    for (int64_t i = first_data; i < end; ++i) {
        const int64_t a = i >= second_pixel ? c.get8(buf, c.sub(i, 4)) : 0;
        int64_t b = 0, up_left = 0;
        if (row_start != 0) {
            const int64_t above = c.sub(i, stride);
            b = c.get8(buf, above);
            up_left = i >= second_pixel ? c.get8(buf, c.sub(above, 4)) : 0;
        }
        int64_t p = a;
        if (type == 2) p = b;
        else if (type == 3) p = c.add(a, b) / 2;
        else if (type == 4) p = paeth_predictor(a, b, up_left);
        c.put8(buf, i, c.add(c.get8(buf, i), p) & 0xFF);
    }
    return STATUS_OK;
}
