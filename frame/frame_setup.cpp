#include "frame/frame.h"
#include "inflate/inflate.h"
#include "png/png_header.h"

int64_t read_frame_control(Ctx& c, int64_t fctl_offset, FrameControl& frame) {
    ContextBlock& cb = c.cb;
    // Defaults: the default image covers the canvas and leaves it untouched.
    frame = FrameControl{cb.canvas_width, cb.canvas_height, 0, 0, APNG_BLEND_OP_SOURCE,
                         APNG_DISPOSE_OP_PREVIOUS};
    if (fctl_offset == 0) return STATUS_OK;
    frame.width = read_u32_be(c, c.add(fctl_offset, 4));
    frame.height = read_u32_be(c, c.add(fctl_offset, 8));
    frame.x_offset = read_u32_be(c, c.add(fctl_offset, 12));
    frame.y_offset = read_u32_be(c, c.add(fctl_offset, 16));
    frame.dispose_op = c.get8(cb.image_bytes, c.add(fctl_offset, 24));
    frame.blend_op = c.get8(cb.image_bytes, c.add(fctl_offset, 25));
    if (frame.dispose_op > 2 || frame.blend_op > 1) return c.reject(Reason::frame_ops);
    return STATUS_OK;
}

int64_t claim_frame_pixels(Ctx& c, const FrameControl& frame) {
    ContextBlock& cb = c.cb;
    // Non-empty and wholly inside the canvas. The fields are below 2^32, so nothing overflows.
    if (frame.width < 1 || frame.height < 1 || frame.width > c.sub(cb.canvas_width, frame.x_offset) ||
        frame.height > c.sub(cb.canvas_height, frame.y_offset))
        return c.reject(Reason::frame_region);
    const int64_t area = c.mul(frame.width, frame.height);
    if (area > cb.pixel_budget) return c.reject(Reason::pixel_budget);
    cb.pixel_budget = c.sub(cb.pixel_budget, area);
    return STATUS_OK;
}

int64_t decode_frame(Ctx& c, const FrameControl& frame, int64_t& inflated_size) {
    ContextBlock& cb = c.cb;
    if (claim_frame_pixels(c, frame) != 0) return STATUS_REJECT;
    inflated_size = c.mul(frame.height, c.add(c.mul(4, frame.width), 1));
    if (inflate_zlib_stream(c, cb.zlib_length, inflated_size) != 0) return STATUS_REJECT;
    cb.zlib_length = 0;
    return STATUS_OK;
}

int64_t render_frame(Ctx& c, int64_t fctl_offset, int64_t frame_index, int64_t target_frame) {
    FrameControl frame;
    if (read_frame_control(c, fctl_offset, frame) != 0) return STATUS_REJECT;
    int64_t target_distance = 1;
    if (fctl_offset != 0) {
        if (frame_index <= target_frame)
            target_distance = c.sub(target_frame, frame_index);
        else
            frame.dispose_op = APNG_DISPOSE_OP_PREVIOUS;  // after the target: decoded, never drawn
    }
    int64_t inflated_size = 0;
    if (decode_frame(c, frame, inflated_size) != 0) return STATUS_REJECT;

    // The default image and the frames after the target kept the defaults dispose 2 and
    // distance 1 above, so they are decoded and validated but leave the canvas as it is.
    return compose_frame(c, inflated_size, frame.x_offset, frame.y_offset, frame.width, frame.height,
                         frame.blend_op, frame.dispose_op, target_distance);
}
