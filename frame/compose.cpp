// Writes one decoded frame into the canvas. APNG disposal is realised without a second canvas:
// a frame that is displayed and disposed before the target frame leaves its net effect only.
#include "frame/frame.h"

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
            for (int64_t k = 0; k < row_bytes; ++k) c.put8(cb.canvas, c.add(dst, k), 0);
            continue;
        }
        c.require_ok(unfilter_row(c, row_start, stride));
        if (blend_op == APNG_BLEND_OP_SOURCE) {
            c.copy(cb.canvas, dst, cb.scanline_buffer, src, row_bytes);
        } else {
            for (int64_t i = 0; i < width; ++i)
                c.require_ok(blend_pixel_over(c, c.add(src, c.mul(4, i)), c.add(dst, c.mul(4, i))));
        }
    }
    return STATUS_OK;
}

namespace {
// b / 255 in float32 for every byte b. The compiler rounds each quotient to nearest, ties to
// even, exactly as the division at run time would, so a lookup gives the same bits.
struct UnitTable {
    float value[256];
    constexpr UnitTable() : value() {
        for (int b = 0; b < 256; ++b) value[b] = static_cast<float>(b) / 255.0f;
    }
};
constexpr UnitTable UNIT;
}  // namespace

// Non-premultiplied "over" in float32, every operation rounded on its own, in this order.
int64_t blend_pixel_over(Ctx& c, int64_t src, int64_t dst) {
    ContextBlock& cb = c.cb;
    // Both pixels lie wholly inside their areas; one test each covers their four bytes.
    c.trap_if(static_cast<uint64_t>(src) > SCANLINE_AREA_SIZE - 4 || static_cast<uint64_t>(dst) > CANVAS_AREA_SIZE - 4);
    const uint8_t* s = cb.scanline_buffer + src;
    uint8_t* d = cb.canvas + dst;
    const int64_t s3 = s[3];
    if (s3 == 0) return STATUS_OK;
    if (s3 == 255) {
        __builtin_memcpy(d, s, 4);
        return STATUS_OK;
    }
    const float sa = UNIT.value[s3];    // S3 / 255
    const float da = UNIT.value[d[3]];  // D3 / 255
    const float sum = fp_add(da, sa);
    const float prod = fp_mul(da, sa);
    const float oa = fp_sub(sum, prod);  // never below sa > 0, so the division below is safe
    const float u = fp_sub(1.0f, sa);
    for (int64_t k = 0; k < 3; ++k) {
        const float cs = fp_mul(UNIT.value[s[k]], sa);  // (Sk / 255) * sa
        const float cd = fp_mul(UNIT.value[d[k]], da);  // (Dk / 255) * da
        const float w = fp_mul(cd, u);
        const float n = fp_add(cs, w);
        const float v = fp_div(n, oa);
        c.put8(cb.canvas, c.add(dst, k), unit_to_byte(c, v));
    }
    c.put8(cb.canvas, c.add(dst, 3), unit_to_byte(c, oa));
    return STATUS_OK;
}

// floor(v * 255) in float32: adding 2^23 rounds to an integer, one step down if it rounded up.
int64_t unit_to_byte(Ctx& c, float v) {
    const float m = fp_mul(v, 255.0f);
    float r = fp_sub(fp_add(m, 8388608.0f), 8388608.0f);
    if (r > m) r = fp_sub(r, 1.0f);
    return c.f32_to_int(r);
}
