// The pixel formats of PNG as the engine takes them: the samples a pixel has, the bytes a row
// of them takes, and the Adam7 passes of an interlaced frame (PNG specification, 7.2, 8.2).
#pragma once

#include "checked/checked.h"
#include "engine/engine_block.h"

// Whether the file's frames are 8-bit RGBA without interlacing, which the sampler's own
// decoding and compositing take as they are.
bool is_plain_rgba8(const EngineBlock& eb);

int64_t samples_per_pixel(int64_t colour_type);
// Bytes of one filtered row of `width` pixels, without its filter byte; the padding bits of a
// last byte count.
int64_t row_bytes(Ctx& c, const EngineBlock& eb, int64_t width);
// The filter's pixel distance: bytes of a whole pixel, at least 1.
int64_t filter_distance(const EngineBlock& eb);

constexpr int64_t ADAM7_PASSES = 7;
struct PassGeometry {
    int64_t x0, y0, dx, dy;  // the pass's first pixel and its steps
    int64_t width, height;   // its pixels across and rows; 0 when the frame is too small
};
// Pass p (0..6) of a width x height frame; a frame without interlacing is one pass of steps 1.
PassGeometry pass_geometry(Ctx& c, const EngineBlock& eb, int64_t pass, int64_t width, int64_t height);
int64_t pass_count(const EngineBlock& eb);

// Bytes of every filtered row of the frame, filter bytes included, over all its passes.
int64_t filtered_frame_size(Ctx& c, const EngineBlock& eb, int64_t width, int64_t height);
