#include "engine/engine_flow.h"

#include "engine/engine_request.h"
#include "engine/engine_response.h"
#include "engine/file_kind.h"
#include "engine/frame_sequence.h"
#include "pipeline/timeline.h"
#include "png/chunk_walker.h"
#include "png/png_header.h"

int64_t engine_main(Ctx& c, EngineBlock& eb) {
    c.cpu_features = detect_cpu_features() & c.cpu_features_allowed;  // once, for the whole request
    eb.ihdr_format = -1;
    eb.num_plays = -1;
    eb.frame_index = ENGINE_NO_FRAME;
    eb.chunk_index = 0;
    eb.chunk_offset = 0;
    if (read_engine_request(c, eb) != 0) return STATUS_REJECT;
    write_answer_record(c, eb, examine_file(c, eb));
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
            eb.ihdr_format = c.get8(cb.image_bytes, 25) | c.get8(cb.image_bytes, 24) << 8 | c.get8(cb.image_bytes, 28) << 16;
        if (c.last_reject == Reason::pixel_format) return refine_pixel_format(c);
        return STATUS_REJECT;
    }
    eb.ihdr_format = c.get8(cb.image_bytes, 25) | c.get8(cb.image_bytes, 24) << 8 | c.get8(cb.image_bytes, 28) << 16;
    if (build_timeline(c) != 0) return STATUS_REJECT;
    if (cb.frame_count == 0) return c.reject(has_actl_chunk(c) ? Reason::no_frames : Reason::still_png);

    // The walk starts after IHDR, chunk 1.
    eb.chunk_index = 1;
    eb.chunk_offset = 8;
    FrameSequenceSink sink{c, eb};
    return walk_chunks_with(c, sink);
}
