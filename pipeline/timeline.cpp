#include "pipeline/timeline.h"

#include "checked/context_block.h"
#include "png/chunk_iterator.h"

namespace {
constexpr double TWO_POW_52 = 4503599627370496.0;
static_assert(TWO_POW_52 == static_cast<double>(uint64_t{1} << 52), "2^52, from which doubles are integers");

int64_t end_time_offset(Ctx& c, int64_t i) {
    return c.add(FRAME_END_TIMES_OFFSET, c.mul(8, i));
}
}  // namespace

// Timing scan: lengths, types and the two delay fields only, from the chunk after the
// signature to IEND; it stops without a word at a chunk that runs past the data. Order, CRCs
// and the other rules are the chunk walker's, which later rejects what this scan lets through.
int64_t build_timeline(Ctx& c) {
    ChunkIterator chunk{FIRST_CHUNK};
    while (chunk.read_header(c)) {
        if (!chunk.fits(c)) return STATUS_OK;
        if (chunk.type == chunk_type_code("IEND")) return STATUS_OK;
        if (chunk.type == chunk_type_code("fcTL") && chunk.length == 26) {
            const int64_t num = read_u16_be(c, c.add(chunk.data, 20));
            int64_t den = read_u16_be(c, c.add(chunk.data, 22));
            if (den == 0) den = 100;
            // Milliseconds as num * 1000 / den, each step rounded on its own.
            const double delay =
                fp_div(fp_mul(static_cast<double>(num), 1000.0), static_cast<double>(den));
            if (add_frame(c, delay) != 0) return STATUS_REJECT;
        }
        chunk.advance();
    }
    return STATUS_OK;
}

int64_t add_frame(Ctx& c, double delay_ms) {
    ContextBlock& cb = c.cb;
    if (cb.frame_count == MAX_FRAMES) return c.reject(Reason::too_many_frames);
    // A delay of 10 ms or less is shown for 100 ms.
    double duration = fp_div(1.0, 10.0);
    if (delay_ms > 10.0) duration = fp_div(delay_ms, 1000.0);
    cb.total_duration = fp_add(cb.total_duration, duration);
    c.put_f64(cb.timeline, end_time_offset(c, cb.frame_count), cb.total_duration);
    cb.frame_count = c.add(cb.frame_count, 1);
    return STATUS_OK;
}

double frame_end_time(Ctx& c, int64_t i) {
    return c.get_f64(c.cb.timeline, end_time_offset(c, i));
}

// Floor for x >= 0, -0 and +inf: adding 2^52 rounds x to an integer, the subtraction is exact.
double floor_nonneg(double x) {
    if (x >= TWO_POW_52) return x;
    const double r = fp_sub(fp_add(x, TWO_POW_52), TWO_POW_52);
    return r > x ? fp_sub(r, 1.0) : r;
}

// First frame whose end time is above t; the last frame when none is. A time equal to an end
// time therefore shows the next frame.
int64_t find_frame(Ctx& c, double t) {
    int64_t lo = 0, hi = c.cb.frame_count;
    while (lo < hi) {
        const int64_t mid = c.add(lo, c.sub(hi, lo) / 2);
        if (frame_end_time(c, mid) <= t)
            lo = c.add(mid, 1);
        else
            hi = mid;
    }
    return lo == c.cb.frame_count ? c.sub(c.cb.frame_count, 1) : lo;
}

int64_t select_frame(Ctx& c, double time, int64_t loop_limit, int64_t record_offset) {
    ContextBlock& cb = c.cb;
    if (!is_finite(time)) return c.reject(Reason::time_not_finite);
    double t = time;
    if (t < 0.0) t = 0.0;  // -0.0 is not below 0.0 and gives the same result as 0

    const double loop = floor_nonneg(fp_div(t, cb.total_duration));
    if (loop_limit != 0 && loop >= static_cast<double>(loop_limit)) {
        c.put32(cb.timeline, c.add(record_offset, RECORD_SELECTED_FRAME), c.sub(cb.frame_count, 1));
        c.put32(cb.timeline, c.add(record_offset, RECORD_ANIMATING), 0);
        c.put_f64(cb.timeline, c.add(record_offset, RECORD_NEXT_CHANGE), 0.0);
        return STATUS_OK;
    }
    const double loop_start = fp_mul(loop, cb.total_duration);
    const int64_t i = find_frame(c, fp_sub(t, loop_start));
    const double next = fp_add(loop_start, frame_end_time(c, i));
    if (!is_finite(next)) return c.reject(Reason::next_change_not_finite);

    c.put32(cb.timeline, c.add(record_offset, RECORD_SELECTED_FRAME), i);
    c.put32(cb.timeline, c.add(record_offset, RECORD_ANIMATING), 1);
    c.put_f64(cb.timeline, c.add(record_offset, RECORD_NEXT_CHANGE), next);
    return STATUS_OK;
}
