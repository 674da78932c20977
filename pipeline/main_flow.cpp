#include "pipeline/main_flow.h"

#include "checked/context_block.h"
#include "frame/frame.h"
#include "pipeline/kernels.h"
#include "pipeline/request.h"
#include "pipeline/timeline.h"
#include "png/png_header.h"

// The order decides which fault of a bad request is met first: the whole request is read and
// framed before the image is looked at, the header before the timeline, the frame selection
// before any pixel, and nothing is written before every test has passed.
int64_t module_main(Ctx& c) {
    ContextBlock& cb = c.cb;
    choose_kernels(c, detect_cpu_features() & c.cpu_features_allowed);  // once, for the whole request
    if (read_request(c) != 0) return STATUS_REJECT;
    if (c.get32(cb.header_buf, HEADER_TIME_COUNT) != 1) return c.reject(Reason::time_count_not_one);
    if (build_crc_table(c) != 0) return STATUS_REJECT;
    if (validate_png_header(c) != 0) return STATUS_REJECT;
    if (build_timeline(c) != 0) return STATUS_REJECT;
    if (cb.frame_count == 0) return c.reject(Reason::no_frames);

    const int64_t record_offset = c.add(FRAME_END_TIMES_OFFSET, c.mul(8, cb.frame_count));
    const double time = c.get_f64(cb.request_time, 0);
    const int64_t loop_limit = c.get32(cb.header_buf, HEADER_LOOP_LIMIT);
    if (select_frame(c, time, loop_limit, record_offset) != 0) return STATUS_REJECT;

    const int64_t selected = c.get32(cb.timeline, c.add(record_offset, RECORD_SELECTED_FRAME));
    if (walk_chunks(c, selected) != 0) return STATUS_REJECT;

    c.require_ok(write_response(c, record_offset));
    return STATUS_OK;
}
