// PNG filter method 0: None, Sub, Up, Average, Paeth (PNG specification, section 9).
#include "frame/frame.h"

#include "frame/unfilter_rows.h"

int64_t paeth_predictor(int64_t a, int64_t b, int64_t c) { return paeth_choice(a, b, c); }

// Bytes per pixel is always 4. Every index this row touches lies between the previous row's
// first data byte and the row's last byte, so one range test covers all of them; sums of two
// bytes cannot overflow.
int64_t unfilter_row(Ctx& c, int64_t row_start, int64_t stride) {
    uint8_t(&buf)[SCANLINE_AREA_SIZE] = c.cb.scanline_buffer;
    const int64_t type = c.get8(buf, row_start);
    if (type == 0) return STATUS_OK;
    c.trap_if(type > 4);  // the compositor admits types 0..4 only
    const int64_t bytes = c.sub(stride, 1);
    if (bytes <= 0) return STATUS_OK;
    const int64_t first = c.add(row_start, 1);
    const int64_t lowest = row_start != 0 ? c.sub(first, stride) : first;
    c.trap_if(lowest < 0 || c.add(first, bytes) > SCANLINE_AREA_SIZE);
    c.trap_if(c.rem(bytes, 4) != 0);  // rows are whole pixels: stride = 1 + 4 * width

    uint8_t* row = buf + first;
    const uint8_t* prev = row_start != 0 ? row - stride : nullptr;
    if (type == 4 && (c.cpu_features & CPU_SSE41) != 0 && (c.cpu_features & CPU_SSSE3) != 0) {
        unfilter_paeth_sse41(row, prev, bytes);
    } else if ((c.cpu_features & CPU_SSE2) != 0) {
        switch (type) {
            case 1: unfilter_sub_sse2(row, bytes); break;
            case 2: unfilter_up_sse2(row, prev, bytes); break;
            case 3: unfilter_average_sse2(row, prev, bytes); break;
            default: unfilter_paeth_sse2(row, prev, bytes); break;
        }
    } else {
        switch (type) {
            case 1: unfilter_sub_portable(row, 0, bytes); break;
            case 2: unfilter_up_portable(row, prev, 0, bytes); break;
            case 3: unfilter_average_portable(row, prev, 0, bytes); break;
            default: unfilter_paeth_portable(row, prev, 0, bytes); break;
        }
    }
    return STATUS_OK;
}
