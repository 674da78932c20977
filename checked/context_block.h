// The module's one state block: every byte of memory the module uses besides its locals.
// It is provided zeroed by the runner; nothing in the module allocates.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "checked/status.h"
#include "runner/module_abi.h"

constexpr int64_t MAX_FRAMES = 65536;
constexpr int64_t MAX_CANVAS_SIDE = 2048;
constexpr int64_t RGBA_BYTES = 4;
// The frame pixels one walk may decode (pixel_budget's start).
constexpr int64_t PIXEL_BUDGET = 16777216;
static_assert(PIXEL_BUDGET == 4 * MAX_CANVAS_SIDE * MAX_CANVAS_SIDE,
              "the budget is four full frames of the largest canvas");

constexpr int64_t IMAGE_AREA_SIZE = 16777216;
// 12 unused bytes, one end time per frame, one 16-byte FrameRecord.
constexpr int64_t TIMELINE_AREA_SIZE = 524316;
constexpr int64_t CANVAS_AREA_SIZE = 16777216;
constexpr int64_t ZLIB_AREA_SIZE = 16777216;
constexpr int64_t SCANLINE_AREA_SIZE = 16779264;  // 2048 rows of 1 + 4 * 2048 bytes

// Timeline area: 12 unused bytes, the frame end times, then the FrameRecord behind the last one.
constexpr int64_t FRAME_END_TIMES_OFFSET = 12;

static_assert(TIMELINE_AREA_SIZE == FRAME_END_TIMES_OFFSET + 8 * MAX_FRAMES + 16,
              "timeline: the unused lead, every end time, one FrameRecord");
static_assert(CANVAS_AREA_SIZE == RGBA_BYTES * MAX_CANVAS_SIDE * MAX_CANVAS_SIDE,
              "the canvas holds the largest picture exactly");
static_assert(SCANLINE_AREA_SIZE == MAX_CANVAS_SIDE * (1 + RGBA_BYTES * MAX_CANVAS_SIDE),
              "the scanline buffer holds the largest frame's filtered rows exactly");
static_assert(ZLIB_AREA_SIZE == IMAGE_AREA_SIZE,
              "one frame's compressed data never exceeds the image that carries it");

struct ContextBlock {
    RunnerSlots slots;  // the runner writes them before the call; the module only reads them

    // RequestHeader as read (read_request), later the ResponseHeader (write_response).
    uint8_t header_buf[16];
    // The one request time, a double (read_request); 0 when the request has no time.
    uint8_t request_time[8];
    // The PNG file, first image_length bytes valid, the rest zero (read_request).
    uint8_t image_bytes[IMAGE_AREA_SIZE];
    // Frame end times from byte 12, then the FrameRecord (build_timeline, select_frame).
    uint8_t timeline[TIMELINE_AREA_SIZE];
    uint8_t alignment_pad[4];  // keeps the following areas on 8-byte boundaries; never used
    // RGBA8 picture, 4 * canvas_width bytes a row, starts transparent black (compose_frame).
    uint8_t canvas[CANVAS_AREA_SIZE];
    // Compressed data of the frame being gathered, zlib_length bytes valid (append_frame_data).
    uint8_t zlib_buffer[ZLIB_AREA_SIZE];
    // Inflated rows of one frame, 1 + 4 * width bytes each (inflate; unfilter_row rewrites).
    uint8_t scanline_buffer[SCANLINE_AREA_SIZE];
    // CRC-32 table, each entry 0..2^32 - 1 (build_crc_table, once per request).
    int64_t crc_table[256];

    int64_t image_length;    // 0..16,777,216 (read_request)
    int64_t frame_count;     // 0..65,536 (add_frame)
    double total_duration;   // sum of the frame durations, >= 0, the last end time (add_frame)
    int64_t canvas_width;    // 1..2048 once validated (validate_png_header)
    int64_t canvas_height;   // 1..2048 once validated (validate_png_header)
    int64_t pixel_budget;    // 16,777,216 at the walk's start, only lowered (walk_chunks, render_frame)
    int64_t zlib_length;     // 0..16,777,216, 0 after each decoded frame (append_frame_data, render_frame)
    int64_t bit_pos;         // next bit of zlib_buffer to read, 0..bit_limit (inflate)
    int64_t bit_limit;       // 8 * the bytes the stream may read, 0..8 * 16,777,216 (inflate)
    int64_t out_pos;         // bytes written to scanline_buffer, 0..16,779,264 (inflate)
    int64_t window_size;     // largest distance the stream accepts, 256..32,768 (inflate)

    int64_t huff_count[32];     // codes of each length 0..15, two tables; 0..288 (huffman)
    int64_t huff_first[32];     // first huff_symbols index of each length, 0..320 (huffman)
    int64_t huff_next[16];      // fill position per length while a table is built, 0..320 (huffman)
    uint8_t code_lengths[320];  // lengths 0..15 of 288 literal/length + 32 distance codes (inflate)
    int64_t huff_symbols[320];  // symbols in canonical order, 0..287 (huffman)
};

static_assert(offsetof(ContextBlock, slots) == 0, "runner slots come first");
static_assert(__is_standard_layout(ContextBlock), "the slots and the block share one address (Ctx::slots)");
static_assert(offsetof(ContextBlock, header_buf) == 80, "areas follow the runner slots");
static_assert(sizeof(ContextBlock::timeline) == TIMELINE_AREA_SIZE, "timeline area size");
static_assert(offsetof(ContextBlock, canvas) % 8 == 0, "large areas are 8-byte aligned");
static_assert(offsetof(ContextBlock, crc_table) % 8 == 0, "crc table alignment");
static_assert(sizeof(ContextBlock) == CONTEXT_BLOCK_SIZE, "state block size is fixed");
