// The animation timeline: frame end times from the fcTL delays, and the frame shown at a time.
#pragma once

#include "checked/checked.h"

// FrameRecord fields, at the record offset of timeline.
constexpr int64_t RECORD_SELECTED_FRAME = 0;
constexpr int64_t RECORD_ANIMATING = 4;
constexpr int64_t RECORD_NEXT_CHANGE = 8;

int64_t build_timeline(Ctx& c);
int64_t add_frame(Ctx& c, double delay_ms);
double frame_end_time(Ctx& c, int64_t i);
double floor_nonneg(double x);
int64_t find_frame(Ctx& c, double t);
int64_t select_frame(Ctx& c, double time, int64_t loop_limit, int64_t record_offset);
