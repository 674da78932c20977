/*
 * Writes the engine's response records: the fixed part of a record is laid out in eb.record and
 * sent with host_write, and pixels or text then follow straight from the area that holds them. All
 * record kinds share eb.record, so a record is filled and sent before the next one begins. The
 * length in the header is computed up front and has to equal the bytes sent after it, or a reader
 * loses its place in the sequence.
 */
#include "engine/engine_response.h"

#include "engine/reason_text.h"
#include "pipeline/timeline.h"
#include "png/png_header.h"

namespace {

constexpr int64_t RECORD_HEADER_SIZE = 8;
// The largest fixed parts take 8 + 64 = 72 and 8 + 56 = 64 bytes; a new record kind with a larger
// one needs its own term here.
static_assert(RECORD_HEADER_SIZE + ANSWER_FIXED_SIZE <= ENGINE_RECORD_AREA_SIZE &&
                  RECORD_HEADER_SIZE + FRAME_PAYLOAD_SIZE <= ENGINE_RECORD_AREA_SIZE,
              "every fixed part fits the record area");

void put_header(Ctx& c, EngineBlock& eb, int64_t kind, int64_t payload_length) {
    c.put32(eb.record, 0, kind);
    c.put32(eb.record, 4, payload_length);
}

// A field of the record's payload.
void put_field(Ctx& c, EngineBlock& eb, int64_t payload_offset, int64_t value) {
    c.put32(eb.record, c.add(RECORD_HEADER_SIZE, payload_offset), value);
}

// -1 and -2, the "none" values, as the u32 fields carry them.
int64_t as_u32(int64_t v) { return v < 0 ? v + 0x100000000 : v; }

}  // namespace

void write_frame_record(Ctx& c, EngineBlock& eb, int64_t index, const FrameControl& frame, int64_t fctl_offset) {
    put_header(c, eb, RECORD_FRAME, FRAME_PAYLOAD_SIZE);
    put_field(c, eb, 0, index);
    put_field(c, eb, 4, frame.x_offset);
    put_field(c, eb, 8, frame.y_offset);
    put_field(c, eb, 12, frame.width);
    put_field(c, eb, 16, frame.height);
    put_field(c, eb, 20, frame.dispose_op);
    put_field(c, eb, 24, frame.blend_op);
    put_field(c, eb, 28, read_u16_be(c, c.add(fctl_offset, 20)));
    put_field(c, eb, 32, read_u16_be(c, c.add(fctl_offset, 22)));
    // The zero fills payload bytes 36 to 39, so the two doubles start at 40, a multiple of 8.
    put_field(c, eb, 36, 0);
    // A frame starts when the one before it ends; frame 0 has no predecessor to look up.
    const double start = index == 0 ? 0.0 : frame_end_time(c, c.sub(index, 1));
    c.put_f64(eb.record, c.add(RECORD_HEADER_SIZE, 40), start);
    c.put_f64(eb.record, c.add(RECORD_HEADER_SIZE, 48), frame_end_time(c, index));
    c.host_write(eb.record, 0, RECORD_HEADER_SIZE + FRAME_PAYLOAD_SIZE);
}

void write_picture_record(Ctx& c, EngineBlock& eb, int64_t index) {
    ContextBlock& cb = c.cb;
    // A 2 x 3 canvas gives 24 pixel bytes and a payload length of 16 + 24 = 40.
    const int64_t pixel_bytes = c.mul(c.mul(4, cb.canvas_width), cb.canvas_height);
    put_header(c, eb, RECORD_PICTURE, c.add(PICTURE_HEADER_SIZE, pixel_bytes));
    put_field(c, eb, 0, index);
    put_field(c, eb, 4, cb.canvas_width);
    put_field(c, eb, 8, cb.canvas_height);
    put_field(c, eb, 12, 0);
    c.host_write(eb.record, 0, RECORD_HEADER_SIZE + PICTURE_HEADER_SIZE);
    // render calls this after compositing and before disposal, while the canvas still shows the
    // frame.
    c.host_write(cb.canvas, 0, pixel_bytes);
}

void write_region_record(Ctx& c, EngineBlock& eb, int64_t index, const FrameControl& frame, int64_t stride) {
    const int64_t row_bytes = c.mul(4, frame.width);
    put_header(c, eb, RECORD_REGION, c.add(PICTURE_HEADER_SIZE, c.mul(row_bytes, frame.height)));
    put_field(c, eb, 0, index);
    put_field(c, eb, 4, frame.width);
    put_field(c, eb, 8, frame.height);
    put_field(c, eb, 12, 0);
    c.host_write(eb.record, 0, RECORD_HEADER_SIZE + PICTURE_HEADER_SIZE);
    // Rows go out one by one to leave out the filter bytes: at width 3 the stride is 13, so 12
    // bytes are sent from offsets 1, 14, 27 and so on.
    for (int64_t r = 0; r < frame.height; ++r) c.host_write(c.cb.scanline_buffer, c.add(c.mul(r, stride), 1), row_bytes);
}

int64_t selection_record_offset(Ctx& c) { return c.add(FRAME_END_TIMES_OFFSET, c.mul(8, c.cb.frame_count)); }

void write_selection_record(Ctx& c, EngineBlock& eb) {
    put_header(c, eb, RECORD_SELECTION, 16);
    // The 16 bytes are copied as they stand, so select_frame must have stored its result first.
    c.copy(eb.record, RECORD_HEADER_SIZE, c.cb.timeline, selection_record_offset(c), 16);
    c.host_write(eb.record, 0, RECORD_HEADER_SIZE + 16);
}

void write_answer_record(Ctx& c, EngineBlock& eb, int64_t verdict) {
    ContextBlock& cb = c.cb;
    const Reason reason = verdict == STATUS_OK ? Reason::none : c.last_reject;
    int64_t name_length = 0, sentence_length = 0;
    // Runs before the header is written, because the payload length includes both text lengths.
    format_reason(c, eb, reason, name_length, sentence_length);
    const int64_t text_length = c.add(name_length, sentence_length);

    put_header(c, eb, RECORD_ANSWER, c.add(ANSWER_FIXED_SIZE, text_length));
    put_field(c, eb, 0, verdict == STATUS_OK ? 0 : 1);
    put_field(c, eb, 4, static_cast<int64_t>(reason));
    put_field(c, eb, 8, eb.ihdr_format < 0 ? 0 : cb.canvas_width);
    put_field(c, eb, 12, eb.ihdr_format < 0 ? 0 : cb.canvas_height);
    put_field(c, eb, 16, cb.frame_count);
    put_field(c, eb, 20, as_u32(eb.num_plays));
    put_field(c, eb, 24, as_u32(eb.ihdr_format));
    // on_chunk raises the index with each chunk, so above 0 chunk_offset is set and the type can
    // be read 4 bytes in, behind the chunk's length.
    const bool walked = eb.chunk_index > 0;
    put_field(c, eb, 28, walked ? eb.chunk_index : 0);
    put_field(c, eb, 32, walked ? eb.chunk_offset : 0);
    put_field(c, eb, 36, walked ? read_u32_be(c, c.add(eb.chunk_offset, 4)) : 0);
    // render resets frame_index after a success, so a frame still named here is one that did not
    // finish. The none value -1 goes out as 0xFFFFFFFF, the default image's -2 as 0xFFFFFFFE.
    put_field(c, eb, 40, as_u32(eb.frame_index == ENGINE_NO_FRAME ? -1 : eb.frame_index == ENGINE_DEFAULT_IMAGE ? -2 : eb.frame_index));
    put_field(c, eb, 44, name_length);
    c.put_f64(eb.record, c.add(RECORD_HEADER_SIZE, 48), cb.total_duration);
    put_field(c, eb, 56, sentence_length);
    put_field(c, eb, 60, 0);
    c.host_write(eb.record, 0, RECORD_HEADER_SIZE + ANSWER_FIXED_SIZE);
    c.host_write(eb.message, 0, text_length);
}
