#include "engine/frame_sequence.h"

#include "engine/engine_response.h"
#include "frame/frame.h"
#include "png/png_header.h"

namespace {

// Offset in canvas of row r of the frame's region.
int64_t region_row(Ctx& c, const FrameControl& frame, int64_t r) {
    return c.mul(4, c.add(c.mul(c.add(frame.y_offset, r), c.cb.canvas_width), frame.x_offset));
}

// The canvas under the region into saved_region, row after row.
void save_region(Ctx& c, EngineBlock& eb, const FrameControl& frame) {
    const int64_t row_bytes = c.mul(4, frame.width);
    for (int64_t r = 0; r < frame.height; ++r)
        c.copy(eb.saved_region, c.mul(r, row_bytes), c.cb.canvas, region_row(c, frame, r), row_bytes);
}

void restore_region(Ctx& c, EngineBlock& eb, const FrameControl& frame) {
    const int64_t row_bytes = c.mul(4, frame.width);
    for (int64_t r = 0; r < frame.height; ++r)
        c.copy(c.cb.canvas, region_row(c, frame, r), eb.saved_region, c.mul(r, row_bytes), row_bytes);
}

// APNG_DISPOSE_OP_BACKGROUND: the region becomes transparent black.
void clear_region(Ctx& c, const FrameControl& frame) {
    const int64_t row_bytes = c.mul(4, frame.width);
    for (int64_t r = 0; r < frame.height; ++r) {
        const int64_t at = region_row(c, frame, r);
        c.trap_if(at < 0 || c.add(at, row_bytes) > CANVAS_AREA_SIZE);
        __builtin_memset(c.cb.canvas + at, 0, static_cast<size_t>(row_bytes));
    }
}

}  // namespace

int64_t FrameSequenceSink::render(Ctx&, int64_t fctl_offset, int64_t frame_index) {
    eb.frame_index = frame_index < 0 ? ENGINE_DEFAULT_IMAGE : frame_index;
    FrameControl frame;
    if (read_frame_control(c, fctl_offset, frame) != 0) return STATUS_REJECT;
    int64_t inflated_size = 0;
    if (decode_frame(c, frame, inflated_size) != 0) return STATUS_REJECT;

    const bool shown = frame_index >= 0 && eb.mode == ENGINE_MODE_FRAMES;
    if (!shown) {
        // Checked as the sampler checks a frame it does not draw: the rows' filter types.
        if (compose_frame(c, inflated_size, frame.x_offset, frame.y_offset, frame.width, frame.height,
                          APNG_BLEND_OP_SOURCE, APNG_DISPOSE_OP_PREVIOUS, 1) != 0)
            return STATUS_REJECT;
        if (frame_index >= 0) write_frame_record(c, eb, frame_index, frame, fctl_offset);
        eb.frame_index = ENGINE_NO_FRAME;
        return STATUS_OK;
    }

    // The first frame's "previous" state is the transparent canvas it starts on, so saving
    // and restoring gives it the background disposal APNG asks for.
    if (frame.dispose_op == APNG_DISPOSE_OP_PREVIOUS) save_region(c, eb, frame);
    if (compose_frame(c, inflated_size, frame.x_offset, frame.y_offset, frame.width, frame.height,
                      frame.blend_op, frame.dispose_op, 0) != 0)
        return STATUS_REJECT;
    write_frame_record(c, eb, frame_index, frame, fctl_offset);
    write_picture_record(c, eb, frame_index);
    if (frame.dispose_op == APNG_DISPOSE_OP_BACKGROUND) clear_region(c, frame);
    if (frame.dispose_op == APNG_DISPOSE_OP_PREVIOUS) restore_region(c, eb, frame);
    eb.frame_index = ENGINE_NO_FRAME;
    return STATUS_OK;
}

void FrameSequenceSink::on_chunk(int64_t chunk_offset) {
    eb.chunk_index = c.add(eb.chunk_index, 1);
    eb.chunk_offset = chunk_offset;
}

void FrameSequenceSink::on_actl(int64_t data_offset) { eb.num_plays = read_u32_be(c, c.add(data_offset, 4)); }
