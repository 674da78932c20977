// Timeline: frame durations from fcTL delays and the frame shown at a time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "checked/context_block.h"
#include "pipeline/timeline.h"
#include "png/png_header.h"
#include "tests/support/apng_writer.h"
#include "tests/support/module_harness.h"

namespace {

// Numerator and denominator of an fcTL delay, a fraction of a second held in 16 bits each; a
// denominator of 0 counts as 100.
struct Delay {
    uint16_t num, den;
};

// Fields other than the sequence number and the delay keep the writer's defaults.
Bytes fctl_with_delay(uint32_t seq, Delay d) {
    FctlFields f;
    f.sequence = seq;
    f.delay_num = d.num;
    f.delay_den = d.den;
    return fctl_chunk(f);
}

// Builds a file with no image data at all: the timeline comes from the fcTL chunks alone. Sequence
// numbers run from 0 in the order of the delays.
Bytes animation_with_delays(const std::vector<Delay>& delays) {
    std::vector<Bytes> chunks = {ihdr_chunk(1, 1), actl_chunk(static_cast<uint32_t>(delays.size()))};
    for (size_t i = 0; i < delays.size(); ++i) chunks.push_back(fctl_with_delay(static_cast<uint32_t>(i), delays[i]));
    chunks.push_back(iend_chunk());
    return png_file(chunks);
}

// Needs no CRC table, since building a timeline does not check chunk CRCs. ASSERT_EQ returns only
// from this helper, so the calling test carries on after a failure here.
void load_timeline(ModuleHarness& h, const Bytes& png) {
    h.set_image(png);
    ASSERT_EQ(build_timeline(h.ctx()), 0);
}

// End of frame i in seconds from the start of a loop, which is also the moment frame i + 1
// appears.
double end_time(ModuleHarness& h, int64_t i) { return frame_end_time(h.ctx(), i); }

// Decoded form of the 16 bytes select_frame writes: the zero-based frame, 1 while changes are
// still to come, and the time of the next change. That time counts from the start of playback, not
// from the time asked about, and is 0.0 once the animation has finished.
struct Record {
    uint32_t frame, animating;
    double next;
};

// Copies with memcpy because records start at 12 + 8 * frames: with two frames the double lies at
// 28 + 8 = 36, which is not a multiple of 8.
Record read_record(ModuleHarness& h, int64_t offset) {
    Record r;
    std::memcpy(&r.frame, h.block().timeline + offset, 4);
    std::memcpy(&r.animating, h.block().timeline + offset + 4, 4);
    std::memcpy(&r.next, h.block().timeline + offset + 8, 8);
    return r;
}

TEST(Timeline, WorkedExampleByteForByte) {
    // The three delays last 0.1, 0.1 and 0.25 s, so a loop ends at 0.45. Time 0.89 with two loops
    // is 0.44 into the second: frame 2, changing at 0.9. At 0.9 both loops are used up and the
    // last frame stays. A loop limit of 0 means no limit, so 1e308 never finishes, and 1e308 /
    // 0.45 exceeds the largest double, about 1.8e308.
    struct Row {
        double time;
        uint32_t loop_limit;
        int64_t result;
        uint32_t frame, animating;
        double next;
    } rows[] = {
        {0.05, 0, 0, 0, 1, 0.1},  {0.1, 0, 0, 1, 1, 0.2},   {-3.0, 0, 0, 0, 1, 0.1},
        {0.45, 1, 0, 2, 0, 0.0},  {0.45, 0, 0, 0, 1, 0.55}, {0.89, 2, 0, 2, 1, 0.9},
        {0.9, 2, 0, 2, 0, 0.0},   {1e308, 3, 0, 2, 0, 0.0}, {1e308, 0, 64, 0, 0, 0.0},
    };
    for (const Row& row : rows) {
        ModuleHarness h;
        load_timeline(h, animation_with_delays({{1, 10}, {0, 0}, {250, 1000}}));
        ASSERT_EQ(h.block().frame_count, 3);
        EXPECT_EQ(h.block().total_duration, 0.45);
        EXPECT_EQ(end_time(h, 0), 0.1);
        EXPECT_EQ(end_time(h, 1), 0.2);
        // The record goes straight after the end times: a 12-byte head, then 8 bytes for each of
        // the 3 frames.
        const int64_t offset = 12 + 8 * 3;
        // The filler shows whether select_frame wrote anything, and keeps stale zeros from passing
        // for a finished record.
        std::memset(h.block().timeline + offset, 0xEE, 16);
        EXPECT_EQ(select_frame(h.ctx(), row.time, row.loop_limit, offset), row.result) << row.time;
        if (row.result != 0) {
            EXPECT_EQ(h.reason(), Reason::next_change_not_finite);
            EXPECT_EQ(h.block().timeline[offset], 0xEE) << "no record on rejection";
            continue;
        }
        // The 16 bytes exactly: two little-endian words and the double's bits.
        Bytes expected;
        append_u32_le(expected, row.frame);
        append_u32_le(expected, row.animating);
        uint64_t bits;
        std::memcpy(&bits, &row.next, 8);
        append_u32_le(expected, static_cast<uint32_t>(bits));
        append_u32_le(expected, static_cast<uint32_t>(bits >> 32));
        EXPECT_EQ(Bytes(h.block().timeline + offset, h.block().timeline + offset + 16), expected)
            << "time " << row.time << " loop limit " << row.loop_limit;
    }
}

// Each delay is the only frame of its file, so the end time of frame 0 is the duration itself.
TEST(Timeline, DelayRules) {
    struct Case {
        Delay delay;
        double duration;
    } cases[] = {
        {{5, 0}, 0.05},        // den 0 counts as 100: 50 ms
        {{1, 100}, 0.1},       // exactly 10 ms is shown for 100 ms
        {{0, 0}, 0.1},
        {{21, 2000}, 0.0105},  // 10.5 ms
        {{65535, 1}, 65535.0},
        {{1, 9}, 0.11111111111111112},  // 1000 / 9 ms, then / 1000; not 1 / 9
        {{11, 1000}, 0.011},
    };
    for (const Case& k : cases) {
        ModuleHarness h;
        load_timeline(h, animation_with_delays({k.delay}));
        ASSERT_EQ(h.block().frame_count, 1);
        EXPECT_EQ(end_time(h, 0), k.duration) << k.delay.num << "/" << k.delay.den;
    }
    // Shows that the 1/9 case can tell the two orders of division apart: they give different
    // doubles.
    EXPECT_NE(0.11111111111111112, 1.0 / 9.0);
}

// An fcTL with other than 26 data bytes is passed over, not rejected, so the build still returns
// 0.
TEST(Timeline, WhatCountsAsAFrame) {
    FctlFields f;
    Bytes long_fctl = fctl_data(f);
    long_fctl.push_back(0);
    Bytes short_fctl = fctl_data(f);
    short_fctl.pop_back();
    Bytes overrun = chunk("fcTL", fctl_data(f));
    // Byte 3 is the low byte of the big-endian length, raised from 26 to 200. Only 76 bytes remain
    // from this chunk's start, so the walk stops and the valid fcTL behind it is not counted.
    overrun[3] = 200;  // length runs past the data

    struct Case {
        const char* name;
        Bytes png;
        int64_t frames;
    } cases[] = {
        {"fcTL of length 27", png_file({ihdr_chunk(1, 1), chunk("fcTL", long_fctl), iend_chunk()}), 0},
        {"fcTL of length 25", png_file({ihdr_chunk(1, 1), chunk("fcTL", short_fctl), iend_chunk()}), 0},
        {"after IEND", png_file({ihdr_chunk(1, 1), fctl_chunk(f), iend_chunk(), fctl_chunk(f)}), 1},
        {"chunk past the data, and all after it",
         png_file({ihdr_chunk(1, 1), fctl_chunk(f), overrun, fctl_chunk(f)}), 1},
        {"no IEND at all", png_file({ihdr_chunk(1, 1), fctl_chunk(f), fctl_chunk(f)}), 2},
        {"bad CRC still counts here", png_file({ihdr_chunk(1, 1), chunk("fcTL", fctl_data(f), 1)}), 1},
    };
    for (const Case& k : cases) {
        ModuleHarness h;
        load_timeline(h, k.png);
        EXPECT_EQ(h.block().frame_count, k.frames) << k.name;
        // The default delay gives 0.1 s a frame; the comparison can be exact because doubling 0.1
        // adds no rounding.
        EXPECT_EQ(h.block().total_duration, 0.1 * static_cast<double>(k.frames)) << k.name;
    }
}

// The same chunk is repeated, without acTL or IEND, so neither repeated sequence numbers nor a
// missing frame count stops the build.
TEST(Timeline, FrameLimit) {
    std::vector<Bytes> chunks = {ihdr_chunk(1, 1)};
    FctlFields f;
    const Bytes one = fctl_chunk(f);
    for (int i = 0; i < MAX_FRAMES; ++i) chunks.push_back(one);
    {
        ModuleHarness h;
        load_timeline(h, png_file(chunks));
        EXPECT_EQ(h.block().frame_count, MAX_FRAMES);
        // The record of the fullest timeline takes the last 16 bytes of the area.
        const int64_t offset = 12 + 8 * MAX_FRAMES;
        EXPECT_EQ(offset + 16, TIMELINE_AREA_SIZE);
        EXPECT_EQ(select_frame(h.ctx(), 1.0, 0, offset), 0);
        // Ten frames of 0.1 s are over by 1.0, which puts the eleventh, number 10, on screen.
        EXPECT_EQ(read_record(h, offset).frame, 10u);
    }
    chunks.push_back(one);
    ModuleHarness h;
    h.set_image(png_file(chunks));
    EXPECT_EQ(build_timeline(h.ctx()), 64);
    EXPECT_EQ(h.reason(), Reason::too_many_frames);
    // One frame too many is rejected, with the count left at the limit and not beyond it.
    EXPECT_EQ(h.block().frame_count, MAX_FRAMES);
}

TEST(Timeline, EmptyTimelineStartsAtZero) {
    ModuleHarness h;
    load_timeline(h, png_file({ihdr_chunk(1, 1), iend_chunk()}));
    EXPECT_EQ(h.block().frame_count, 0);
    EXPECT_EQ(h.block().total_duration, 0.0);
}

TEST(SelectFrame, TimesThatAreNotFinite) {
    // Four NaNs, of both signs, quiet and signalling, then both infinities. Negative infinity is
    // rejected too, not treated as time zero like finite negative times.
    const uint64_t patterns[] = {0x7FF8000000000000, 0xFFF8000000000000, 0x7FF0000000000001,
                                 0xFFFFFFFFFFFFFFFF, 0x7FF0000000000000, 0xFFF0000000000000};
    for (uint64_t p : patterns) {
        ModuleHarness h;
        load_timeline(h, animation_with_delays({{1, 10}}));
        EXPECT_EQ(select_frame(h.ctx(), __builtin_bit_cast(double, p), 0, 20), 64) << std::hex << p;
        EXPECT_EQ(h.reason(), Reason::time_not_finite);
    }
}

TEST(SelectFrame, NegativeTimesAreTimeZero) {
    for (double t : {-0.0, -1e-300, -5.0, -1e308}) {
        ModuleHarness h;
        load_timeline(h, animation_with_delays({{1, 10}, {3, 10}}));
        ASSERT_EQ(select_frame(h.ctx(), t, 0, 28), 0);
        const Record r = read_record(h, 28);
        EXPECT_EQ(r.frame, 0u);
        EXPECT_EQ(r.animating, 1u);
        EXPECT_EQ(r.next, 0.1);
    }
}

TEST(SelectFrame, ExactEndTimesAndLoopLimit) {
    ModuleHarness h;
    load_timeline(h, animation_with_delays({{1, 10}, {3, 10}}));  // ends 0.1, 0.4
    ASSERT_EQ(select_frame(h.ctx(), 0.1, 0, 28), 0);
    EXPECT_EQ(read_record(h, 28).frame, 1u);  // the next frame is on screen at its start
    // One loop of 0.4 s is used up exactly at 0.4, so the last frame stays and nothing more
    // changes.
    ASSERT_EQ(select_frame(h.ctx(), 0.4, 1, 28), 0);
    const Record done = read_record(h, 28);
    EXPECT_EQ(done.frame, 1u);
    EXPECT_EQ(done.animating, 0u);
    EXPECT_EQ(__builtin_bit_cast(uint64_t, done.next), 0u);  // +0.0, all bytes zero
    // With a second loop allowed, the same time is its start: frame 0, changing at 0.4 + 0.1 =
    // 0.5.
    ASSERT_EQ(select_frame(h.ctx(), 0.4, 2, 28), 0);
    EXPECT_EQ(read_record(h, 28).frame, 0u);
    EXPECT_EQ(read_record(h, 28).next, 0.5);
    // Even the largest loop limit is finite, so a huge time ends the animation instead of failing
    // as it does with limit 0.
    ASSERT_EQ(select_frame(h.ctx(), 1e308, 0xFFFFFFFF, 28), 0);
    EXPECT_EQ(read_record(h, 28).animating, 0u);
}

TEST(FloorNonneg, MatchesFloor) {
    // The halves would expose rounding to nearest; 4503599627370496 is 2^52, from where doubles
    // have no fraction, and 1e300 does not fit a 64-bit integer.
    const double xs[] = {0.0, 0.5, 1.0, 1.5, 2.5, 2.999999999999, 3.0, 1e15 + 0.5,
                         4503599627370495.5, 4503599627370496.0, 1e300};
    for (double x : xs) EXPECT_EQ(floor_nonneg(x), std::floor(x)) << x;
    // Compares bits because -0.0 == 0.0 would hide the sign, which std::floor keeps.
    EXPECT_EQ(__builtin_bit_cast(uint64_t, floor_nonneg(-0.0)), 0u);  // +0.0
    EXPECT_EQ(floor_nonneg(INFINITY), INFINITY);
}

}  // namespace
