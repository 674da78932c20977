// PNG filter method 0: None, Sub, Up, Average, Paeth (PNG specification, section 9). The row
// and wavefront forms are the request's kernels (Ctx::kernels), one call a row or a run.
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
    c.kernels.unfilter_row[type - 1](row, row_start != 0 ? row - stride : nullptr, bytes);
    return STATUS_OK;
}

// The same rows as unfilter_row on each in turn. Every index lies between the first data byte
// of the row above the first and the last row's last byte: one range test covers them all.
// Runs of Paeth rows with a row above go through the wavefront forms, 4 rows (or 2) at once.
int64_t unfilter_rows(Ctx& c, int64_t row_start, int64_t stride, int64_t count) {
    uint8_t(&buf)[SCANLINE_AREA_SIZE] = c.cb.scanline_buffer;
    const int64_t bytes = c.sub(stride, 1);
    const int64_t first = c.add(row_start, 1);
    const int64_t lowest = row_start != 0 ? c.sub(first, stride) : first;
    const int64_t end = c.add(row_start, c.mul(count, stride));
    c.trap_if(count < 1 || bytes < 4 || lowest < 0 || end > SCANLINE_AREA_SIZE);
    c.trap_if(c.rem(bytes, 4) != 0);  // rows are whole pixels: stride = 1 + 4 * width

    for (int64_t r = 0; r < count;) {
        const int64_t start = row_start + r * stride;  // below end: no overflow
        const int64_t type = c.get8(buf, start);
        c.trap_if(type > 4);  // the compositor admits types 0..4 only
        uint8_t* row = buf + start + 1;
        int64_t run = 1;
        if (type == 4 && start != 0) {
            while (run < 4 && r + run < count && c.get8(buf, start + run * stride) == 4) ++run;
            if (run == 3) run = 2;  // the wavefront forms take 2 or 4 rows
        }
        if (run > 1) c.kernels.unfilter_paeth_rows(row, stride, run, bytes);
        else if (type != 0) c.kernels.unfilter_row[type - 1](row, start != 0 ? row - stride : nullptr, bytes);
        r += run;
    }
    return STATUS_OK;
}
