#include "pipeline/request.h"

#include "checked/context_block.h"

int64_t read_request(Ctx& c) {
    ContextBlock& cb = c.cb;
    if (!read_part(c, cb.header_buf, 16)) return c.reject(Reason::request_header_short);
    if (c.get32(cb.header_buf, 0) != REQUEST_MAGIC) return c.reject(Reason::request_magic);

    cb.image_length = c.get32(cb.header_buf, HEADER_IMAGE_LENGTH);
    const int64_t time_count = c.get32(cb.header_buf, HEADER_TIME_COUNT);
    if (cb.image_length > IMAGE_AREA_SIZE) return c.reject(Reason::image_length_too_large);
    // No more times than request_time can hold.
    if (time_count > static_cast<int64_t>(sizeof cb.request_time) / 8)
        return c.reject(Reason::time_count_too_large);

    if (!read_part(c, cb.image_bytes, cb.image_length)) return c.reject(Reason::image_short);
    if (!read_part(c, cb.request_time, c.mul(8, time_count))) return c.reject(Reason::times_short);

    // End-of-input probe: at most one byte, into header_buf offset 0, where the magic was
    // already tested. loop_limit and time_count (offsets 8 and 12), which module_main reads
    // later, stay intact; and a byte that arrives rejects the request anyway.
    if (c.host_read(cb.header_buf, 0, 1) != 0)
        return c.reject(Reason::input_after_request, STATUS_INPUT_AFTER_REQUEST);
    return STATUS_OK;
}

int64_t write_response(Ctx& c, int64_t record_offset) {
    ContextBlock& cb = c.cb;
    c.put32(cb.header_buf, 0, RESPONSE_MAGIC);
    c.put32(cb.header_buf, 4, cb.canvas_width);
    c.put32(cb.header_buf, 8, cb.canvas_height);
    c.put32(cb.header_buf, 12, cb.frame_count);
    c.host_write(cb.header_buf, 0, 16);
    c.host_write(cb.timeline, record_offset, 16);
    c.host_write(cb.canvas, 0, c.mul(c.mul(4, cb.canvas_width), cb.canvas_height));
    return STATUS_OK;
}
