#include "engine/engine_flow.h"

#include "engine/engine_request.h"
#include "engine/engine_response.h"
#include "engine/file_kind.h"
#include "engine/frame_sequence.h"
#include "pipeline/kernels.h"
#include "pipeline/timeline.h"
#include "png/chunk_walker.h"
#include "png/png_header.h"

namespace {

// IHDR's colour type, bit depth and interlace method as the answer carries them.
int64_t ihdr_format(Ctx& c) {
    const uint8_t(&image)[IMAGE_AREA_SIZE] = c.cb.image_bytes;
    return c.get8(image, 25) | c.get8(image, 24) << 8 | c.get8(image, 28) << 16;
}

// The refusals of the sampler that name a valid PNG pixel format other than its own.
bool is_pixel_format_of_png(Reason r) {
    return r == Reason::palette_image || r == Reason::greyscale_image || r == Reason::rgb_image ||
           r == Reason::grey_alpha_image || r == Reason::rgba16_image || r == Reason::interlaced_image;
}

}  // namespace

int64_t engine_main(Ctx& c, EngineBlock& eb) {
    choose_kernels(c, detect_cpu_features() & c.cpu_features_allowed);  // once, for the whole request
    eb.ihdr_format = -1;
    eb.num_plays = -1;
    eb.frame_index = ENGINE_NO_FRAME;
    eb.chunk_index = 0;
    eb.chunk_offset = 0;
    eb.colour_type = 6;
    eb.bit_depth = 8;
    eb.interlace = 0;
    eb.plte_offset = eb.plte_entries = 0;
    eb.trns_offset = eb.trns_length = 0;
    eb.target_frame = -1;
    if (read_engine_request(c, eb) != 0) return STATUS_REJECT;
    const int64_t verdict = examine_file(c, eb);
    if (verdict == STATUS_OK && eb.mode == ENGINE_MODE_SAMPLE) write_selection_record(c, eb);
    write_answer_record(c, eb, verdict);
    return STATUS_OK;
}

int64_t examine_file(Ctx& c, EngineBlock& eb) {
    ContextBlock& cb = c.cb;
    if (eb.file_too_large == 1) return c.reject(Reason::image_length_too_large);
    if (build_crc_table(c) != 0) return STATUS_REJECT;
    if (identify_file_kind(c) != 0) return STATUS_REJECT;
    if (validate_png_header(c) != 0) {
        // Refusals from the canvas size on come after the IHDR was read and its CRC checked.
        if (c.last_reject == Reason::canvas_size || c.last_reject == Reason::pixel_format)
            eb.ihdr_format = ihdr_format(c);
        if (c.last_reject != Reason::pixel_format) return STATUS_REJECT;
        // What the pixels are: refused when strict or when PNG itself forbids the fields.
        refine_pixel_format(c);
        if (eb.strict == 1 || !is_pixel_format_of_png(c.last_reject)) return STATUS_REJECT;
        c.last_reject = Reason::none;
    }
    eb.ihdr_format = ihdr_format(c);
    eb.colour_type = c.get8(cb.image_bytes, 25);
    eb.bit_depth = c.get8(cb.image_bytes, 24);
    eb.interlace = c.get8(cb.image_bytes, 28);
    if (build_timeline(c) != 0) return STATUS_REJECT;
    if (cb.frame_count == 0) return c.reject(has_actl_chunk(c) ? Reason::no_frames : Reason::still_png);
    if (eb.mode == ENGINE_MODE_SAMPLE) {
        // The sampler's selection, before any pixel, as in the sampler's own flow.
        const int64_t record_offset = selection_record_offset(c);
        if (select_frame(c, c.get_f64(cb.request_time, 0), eb.loop_limit, record_offset) != 0) return STATUS_REJECT;
        eb.target_frame = c.get32(cb.timeline, c.add(record_offset, RECORD_SELECTED_FRAME));
    }

    // The walk starts after IHDR, chunk 1.
    eb.chunk_index = 1;
    eb.chunk_offset = 8;
    FrameSequenceSink sink{c, eb};
    return walk_chunks_with(c, sink);
}
