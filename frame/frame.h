// Frame reconstruction: frame setup under the pixel budget, scanline unfiltering and
// compositing onto the canvas, and the sampler's walk that renders each frame.
#pragma once

#include "checked/checked.h"
#include "checked/context_block.h"

constexpr int64_t APNG_BLEND_OP_SOURCE = 0;
constexpr int64_t APNG_BLEND_OP_OVER = 1;
constexpr int64_t APNG_DISPOSE_OP_NONE = 0;
constexpr int64_t APNG_DISPOSE_OP_BACKGROUND = 1;
constexpr int64_t APNG_DISPOSE_OP_PREVIOUS = 2;

// One frame's fcTL fields that place and combine it.
struct FrameControl {
    int64_t width, height, x_offset, y_offset;
    int64_t blend_op, dispose_op;
};

// The fcTL at fctl_offset (its data offset), or the default image's values (the canvas, blend
// SOURCE, dispose PREVIOUS) for 0; 64 for a dispose or blend op APNG does not define.
int64_t read_frame_control(Ctx& c, int64_t fctl_offset, FrameControl& frame);
// The frame's region inside the canvas and its share of the pixel budget; 0 or 64.
int64_t claim_frame_pixels(Ctx& c, const FrameControl& frame);
// The frame's region and its share of the pixel budget, then the gathered data inflated into
// scanline_buffer (inflated_size bytes) and zlib_buffer emptied; 0 or 64.
int64_t decode_frame(Ctx& c, const FrameControl& frame, int64_t& inflated_size);
// Decodes the gathered frame and composites it as its place relative to target_frame asks.
// fctl_offset is the fcTL data offset, or 0 for a default image (frame_index -1).
int64_t render_frame(Ctx& c, int64_t fctl_offset, int64_t frame_index, int64_t target_frame);
// The sampler's walk over the chunks (png/chunk_walker.h): every frame decoded, those up to
// target_frame composited as the picture at that frame needs them (render_walk.cpp).
int64_t walk_chunks(Ctx& c, int64_t target_frame);

// Reverses the PNG filter of one row of scanline_buffer in place; always 0.
int64_t unfilter_row(Ctx& c, int64_t row_start, int64_t stride);
// The same for `count` consecutive rows from row_start, with the same bytes; runs of Paeth
// rows are reconstructed several rows at once. Always 0.
int64_t unfilter_rows(Ctx& c, int64_t row_start, int64_t stride, int64_t count);
int64_t paeth_predictor(int64_t a, int64_t b, int64_t c);

int64_t compose_frame(Ctx& c, int64_t inflated_size, int64_t x_offset, int64_t y_offset,
                      int64_t width, int64_t height, int64_t blend_op, int64_t dispose_op,
                      int64_t target_distance);
// APNG_BLEND_OP_OVER of one pixel: scanline_buffer[src] onto canvas[dst].
int64_t blend_pixel_over(Ctx& c, int64_t src, int64_t dst);
// The same for `pixels` pixels side by side, as fast as the processor allows; the same bytes.
int64_t blend_row_over(Ctx& c, int64_t src, int64_t dst, int64_t pixels);
int64_t unit_to_byte(Ctx& c, float v);
