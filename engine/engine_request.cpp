#include "engine/engine_request.h"

#include "pipeline/request.h"

int64_t read_engine_request(Ctx& c, EngineBlock& eb) {
    ContextBlock& cb = c.cb;
    if (!read_part(c, cb.header_buf, 16)) return c.reject(Reason::request_header_short);
    if (c.get32(cb.header_buf, 0) != ENGINE_REQUEST_MAGIC) return c.reject(Reason::request_magic);
    eb.mode = c.get32(cb.header_buf, ENGINE_HEADER_MODE);
    if (eb.mode < ENGINE_MODE_CHECK || eb.mode > ENGINE_MODE_SAMPLE) return c.reject(Reason::request_mode);
    const int64_t flags = c.get32(cb.header_buf, ENGINE_HEADER_FLAGS);
    if ((flags & ~ENGINE_FLAG_STRICT) != 0) return c.reject(Reason::request_flags);
    eb.strict = flags & ENGINE_FLAG_STRICT;

    // A file too large to read is still a file to answer for: the caller sends its length
    // alone and gets the refusal with its reason.
    const int64_t announced = c.get32(cb.header_buf, ENGINE_HEADER_IMAGE_LENGTH);
    eb.file_too_large = announced > IMAGE_AREA_SIZE ? 1 : 0;
    cb.image_length = eb.file_too_large == 1 ? 0 : announced;
    if (!read_part(c, cb.image_bytes, cb.image_length)) return c.reject(Reason::image_short);
    // Sample mode: the loop limit and the time follow the file, as in the sampler's request.
    if (eb.mode == ENGINE_MODE_SAMPLE && eb.file_too_large == 0) {
        if (!read_part(c, eb.record, 4)) return c.reject(Reason::times_short);
        eb.loop_limit = c.get32(eb.record, 0);
        if (!read_part(c, cb.request_time, 8)) return c.reject(Reason::times_short);
    }
    // End-of-input probe: one byte at most, into the magic already tested.
    if (c.host_read(cb.header_buf, 0, 1) != 0) return c.reject(Reason::input_after_request);
    return STATUS_OK;
}
