// The module's one state block: every byte of memory the module uses besides its locals.
// It is provided zeroed by the runner; nothing in the module allocates.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "runner/module_abi.h"

constexpr int64_t STATUS_OK = 0;
constexpr int64_t STATUS_REJECT = 64;

constexpr int64_t IMAGE_AREA_SIZE = 16777216;
constexpr int64_t TIMELINE_AREA_SIZE = 524316;
constexpr int64_t CANVAS_AREA_SIZE = 16777216;
constexpr int64_t ZLIB_AREA_SIZE = 16777216;
constexpr int64_t SCANLINE_AREA_SIZE = 16779264;  // 2048 rows of 1 + 4 * 2048 bytes
constexpr int64_t MAX_FRAMES = 65536;
constexpr int64_t MAX_CANVAS_SIDE = 2048;

// Timeline area: 12 unused bytes, the frame end times, then the FrameRecord behind the last one.
constexpr int64_t FRAME_END_TIMES_OFFSET = 12;

struct ContextBlock {
    RunnerSlots slots;

    uint8_t header_buf[16];
    uint8_t request_time[8];
    uint8_t image_bytes[IMAGE_AREA_SIZE];
    uint8_t timeline[TIMELINE_AREA_SIZE];
    uint8_t alignment_pad[4];  // keeps the following areas on 8-byte boundaries
    uint8_t canvas[CANVAS_AREA_SIZE];
    uint8_t zlib_buffer[ZLIB_AREA_SIZE];
    uint8_t scanline_buffer[SCANLINE_AREA_SIZE];
    int64_t crc_table[256];

    int64_t image_length;
    int64_t frame_count;
    double total_duration;
    int64_t canvas_width;
    int64_t canvas_height;
    int64_t pixel_budget;
    int64_t zlib_length;
    int64_t bit_pos;
    int64_t bit_limit;
    int64_t out_pos;
    int64_t window_size;

    int64_t huff_count[32];
    int64_t huff_first[32];
    int64_t huff_next[16];
    uint8_t code_lengths[320];
    int64_t huff_symbols[320];
};

static_assert(offsetof(ContextBlock, slots) == 0, "runner slots come first");
static_assert(offsetof(ContextBlock, header_buf) == 80, "areas follow the runner slots");
static_assert(sizeof(ContextBlock::timeline) == 12 + 8 * MAX_FRAMES + 16,
              "timeline holds the end times and one FrameRecord");
static_assert(offsetof(ContextBlock, canvas) % 8 == 0, "large areas are 8-byte aligned");
static_assert(offsetof(ContextBlock, crc_table) % 8 == 0, "crc table alignment");
static_assert(sizeof(ContextBlock) == CONTEXT_BLOCK_SIZE, "state block size is fixed");
