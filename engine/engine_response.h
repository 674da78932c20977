// The engine's response, written through host_write: a sequence of records, each an 8-byte
// header (little-endian u32 kind and payload length) and its payload. FRM1 for every frame
// once it has decoded, PIX1 with the canvas as that frame shows it (frames mode: every frame;
// sample mode: the frame shown at the time) or RGN1 (regions mode) with the frame's own
// pixels, SEL1 (sample mode) with the selection, and ANS1, the answer, last. A response
// without ANS1 is no answer.
#pragma once

#include "checked/checked.h"
#include "engine/engine_block.h"
#include "frame/frame.h"

constexpr int64_t RECORD_FRAME = 0x314D5246;    // "FRM1"
constexpr int64_t RECORD_PICTURE = 0x31584950;  // "PIX1"
constexpr int64_t RECORD_ANSWER = 0x31534E41;   // "ANS1"
constexpr int64_t RECORD_REGION = 0x314E4752;   // "RGN1"
constexpr int64_t RECORD_SELECTION = 0x314C4553;  // "SEL1"

constexpr int64_t FRAME_PAYLOAD_SIZE = 56;
constexpr int64_t PICTURE_HEADER_SIZE = 16;
constexpr int64_t ANSWER_FIXED_SIZE = 64;

// FRM1: index, x, y, width, height, dispose op, blend op, delay numerator and denominator as
// stored, 0, then the start and end time of the frame's first showing (doubles, seconds).
void write_frame_record(Ctx& c, EngineBlock& eb, int64_t index, const FrameControl& frame, int64_t fctl_offset);
// PIX1: index, canvas width, height, 0, then the canvas, 4 * width * height bytes of RGBA.
void write_picture_record(Ctx& c, EngineBlock& eb, int64_t index);
// RGN1 (regions mode): index, the frame's width, height, 0, then its own pixels as 8-bit
// RGBA, before any compositing, from rows + 1 of scanline_buffer, each stride bytes apart
// after its filter byte.
void write_region_record(Ctx& c, EngineBlock& eb, int64_t index, const FrameControl& frame, int64_t stride);
// Where select_frame puts the FrameRecord in timeline: behind the last end time.
int64_t selection_record_offset(Ctx& c);
// SEL1 (sample mode, accepted files, just before ANS1): the sampler's FrameRecord, the
// selected frame, animating (1 or 0) and the time of the next change (a double).
void write_selection_record(Ctx& c, EngineBlock& eb);
// ANS1: verdict (0 accepted, 1 refused), reason code, the IHDR's width and height (0 before it
// is read), frame count, the acTL's num_plays (0xFFFFFFFF before an acTL is accepted),
// colour type | depth << 8 | interlace << 16 (0xFFFFFFFF before IHDR is read), chunk index,
// chunk offset and chunk type (0 before the walk), frame index (0xFFFFFFFF none,
// 0xFFFFFFFE the default image), name length, the total duration (a double), sentence length,
// 0; then the reason's name and its sentence.
void write_answer_record(Ctx& c, EngineBlock& eb, int64_t verdict);
