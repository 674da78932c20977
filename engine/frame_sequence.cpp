#include "engine/frame_sequence.h"

#include "engine/engine_response.h"
#include "engine/expand_rows.h"
#include "engine/pixel_format.h"
#include "frame/frame.h"
#include "inflate/inflate.h"
#include "png/chunk_walker.h"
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

// A frame of a format other than plain 8-bit RGBA: its pixels claimed as the sampler claims
// them, its rows inflated at their own size, then expanded to 8-bit RGBA rows.
int64_t decode_any_format(Ctx& c, EngineBlock& eb, const FrameControl& frame, int64_t& inflated_size) {
    if (eb.colour_type == 3 && eb.plte_entries == 0) return c.reject(Reason::plte_missing);
    if (claim_frame_pixels(c, frame) != 0) return STATUS_REJECT;
    const int64_t filtered = filtered_frame_size(c, eb, frame.width, frame.height);
    if (filtered > SCANLINE_AREA_SIZE) return c.reject(Reason::frame_rows_too_large);
    if (inflate_zlib_stream(c, c.cb.zlib_length, filtered) != 0) return STATUS_REJECT;
    c.cb.zlib_length = 0;
    if (expand_frame(c, eb, frame) != 0) return STATUS_REJECT;
    inflated_size = c.mul(frame.height, c.add(1, c.mul(4, frame.width)));
    return STATUS_OK;
}

}  // namespace

int64_t FrameSequenceSink::render(Ctx&, int64_t fctl_offset, int64_t frame_index) {
    eb.frame_index = frame_index < 0 ? ENGINE_DEFAULT_IMAGE : frame_index;
    FrameControl frame;
    if (read_frame_control(c, fctl_offset, frame) != 0) return STATUS_REJECT;
    int64_t inflated_size = 0;
    if (is_plain_rgba8(eb) ? decode_frame(c, frame, inflated_size) : decode_any_format(c, eb, frame, inflated_size))
        return STATUS_REJECT;

    // Drawn: every frame in frames mode, those up to the one at the time in sample mode.
    const bool drawn = frame_index >= 0 && (eb.mode == ENGINE_MODE_FRAMES ||
                                            (eb.mode == ENGINE_MODE_SAMPLE && frame_index <= eb.target_frame));
    if (!drawn) {
        // Checked as the sampler checks a frame it does not draw: the rows' filter types.
        if (compose_frame(c, inflated_size, frame.x_offset, frame.y_offset, frame.width, frame.height,
                          APNG_BLEND_OP_SOURCE, APNG_DISPOSE_OP_PREVIOUS, 1) != 0)
            return STATUS_REJECT;
        if (frame_index >= 0) {
            write_frame_record(c, eb, frame_index, frame, fctl_offset);
            if (eb.mode == ENGINE_MODE_REGIONS) {
                // The frame's own pixels: its rows unfiltered in place (rows of other formats
                // were expanded with filter type 0, which leaves them as they are).
                const int64_t stride = c.add(1, c.mul(4, frame.width));
                c.require_ok(unfilter_rows(c, 0, stride, frame.height));
                write_region_record(c, eb, frame_index, frame, stride);
            }
        }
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
    if (eb.mode == ENGINE_MODE_FRAMES || frame_index == eb.target_frame) write_picture_record(c, eb, frame_index);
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

int64_t FrameSequenceSink::check_plte(Ctx&, int64_t data_offset, int64_t length) {
    if (eb.strict == 0 && (eb.colour_type == 0 || eb.colour_type == 4)) return c.reject(Reason::plte_forbidden);
    if (check_suggested_palette(c, length) != 0) return STATUS_REJECT;
    const int64_t entries = length / 3;
    if (eb.strict == 0 && eb.colour_type == 3 && entries > c.shl(1, eb.bit_depth))
        return c.reject(Reason::plte_too_many_entries);
    eb.plte_offset = data_offset;
    eb.plte_entries = entries;
    return STATUS_OK;
}

int64_t FrameSequenceSink::check_trns(Ctx&, int64_t data_offset, int64_t length, bool after_image_data, bool plte_seen) {
    // The sampler's rule, and PNG's for the types with an alpha channel.
    if (eb.strict == 1 || eb.colour_type == 4 || eb.colour_type == 6) return c.reject(Reason::trns_chunk);
    if (eb.trns_length != 0) return c.reject(Reason::trns_repeated);
    if (after_image_data) return c.reject(Reason::trns_after_idat);
    if (eb.colour_type == 3 && !plte_seen) return c.reject(Reason::trns_before_plte);
    const bool length_ok = eb.colour_type == 0   ? length == 2
                           : eb.colour_type == 2 ? length == 6
                                                 : length >= 1 && length <= eb.plte_entries;
    if (!length_ok) return c.reject(Reason::trns_length);
    eb.trns_offset = data_offset;
    eb.trns_length = length;
    return STATUS_OK;
}
