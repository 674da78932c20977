// Writes one decoded frame into the canvas. APNG disposal is realised without a second canvas:
// a frame that is displayed and disposed before the target frame leaves its net effect only.
#include "frame/frame.h"

namespace {
constexpr int64_t UNFILTER_BLOCK_ROWS = 8;
}

int64_t compose_frame(Ctx& c, int64_t inflated_size, int64_t x_offset, int64_t y_offset,
                      int64_t width, int64_t height, int64_t blend_op, int64_t dispose_op,
                      int64_t target_distance) {
    ContextBlock& cb = c.cb;
    const int64_t cw = cb.canvas_width, ch = cb.canvas_height;
    // Through a whole request, header validation and frame setup have already proved the
    // first five tests. They stay rejections, not traps: compose_frame rejects bad arguments of
    // its own, whoever calls it.
    if (cw < 1 || cw > MAX_CANVAS_SIDE || ch < 1 || ch > MAX_CANVAS_SIDE)
        return c.reject(Reason::compose_canvas);
    if (c.mul(c.mul(4, cw), ch) > CANVAS_AREA_SIZE || x_offset < 0 || y_offset < 0)
        return c.reject(Reason::compose_offsets);
    if (width < 1 || height < 1 || width > c.sub(cw, x_offset) || height > c.sub(ch, y_offset))
        return c.reject(Reason::compose_region);
    if (blend_op < 0 || blend_op > 1 || dispose_op < 0 || dispose_op > 2 || target_distance < 0)
        return c.reject(Reason::compose_ops);
    const int64_t stride = c.add(1, c.mul(4, width));
    if (inflated_size != c.mul(stride, height) || inflated_size > SCANLINE_AREA_SIZE)
        return c.reject(Reason::compose_size);
    for (int64_t row = 0; row < inflated_size; row = c.add(row, stride))
        if (c.get8(cb.scanline_buffer, row) > 4) return c.reject(Reason::filter_type);

    const bool disposed_before_target = target_distance != 0;
    if (disposed_before_target && dispose_op == APNG_DISPOSE_OP_PREVIOUS) return STATUS_OK;

    const int64_t row_bytes = c.mul(4, width);
    for (int64_t r = 0; r < height; ++r) {
        const int64_t row_start = c.mul(r, stride);
        const int64_t src = c.add(row_start, 1);
        const int64_t dst = c.mul(4, c.add(c.mul(c.add(y_offset, r), cw), x_offset));
        if (disposed_before_target && dispose_op == APNG_DISPOSE_OP_BACKGROUND) {
            // One range test for the row, then a block fill.
            c.trap_if(dst < 0 || c.add(dst, row_bytes) > CANVAS_AREA_SIZE);
            __builtin_memset(cb.canvas + dst, 0, static_cast<size_t>(row_bytes));
            continue;
        }
        // Rows are unfiltered a few at a time (runs of Paeth rows several at once), each block
        // before its rows are composited, while it is still in the cache.
        if (r % UNFILTER_BLOCK_ROWS == 0) {
            const int64_t left = c.sub(height, r);
            c.require_ok(unfilter_rows(c, row_start, stride, left < UNFILTER_BLOCK_ROWS ? left : UNFILTER_BLOCK_ROWS));
        }
        if (blend_op == APNG_BLEND_OP_SOURCE) {
            c.copy(cb.canvas, dst, cb.scanline_buffer, src, row_bytes);
        } else {
            c.require_ok(blend_row_over(c, src, dst, width));
        }
    }
    return STATUS_OK;
}

