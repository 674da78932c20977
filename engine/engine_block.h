// The companion's engine's state block: the sampler's own block, which every shared operation
// works on unchanged, followed by the engine's areas. Provided zeroed by the runner, like the
// sampler's; nothing is allocated.
#pragma once

#include "checked/context_block.h"

constexpr int64_t ENGINE_RECORD_AREA_SIZE = 128;
constexpr int64_t ENGINE_MESSAGE_AREA_SIZE = 512;

// What a request asks for.
constexpr int64_t ENGINE_MODE_CHECK = 1;   // every frame decoded and checked, the timeline
constexpr int64_t ENGINE_MODE_FRAMES = 2;  // the same, and every frame as shown
constexpr int64_t ENGINE_MODE_REGIONS = 3; // the same as check, and each frame's own pixels
constexpr int64_t ENGINE_MODE_SAMPLE = 4;  // the same as check, and the picture at a time

// eb.frame_index when no frame is being decoded, and for the default image.
constexpr int64_t ENGINE_NO_FRAME = -2;
constexpr int64_t ENGINE_DEFAULT_IMAGE = -1;

struct EngineBlock {
    ContextBlock base;
    // The canvas rows under the frame being shown when it is disposed to the previous state,
    // 4 * width bytes a row from offset 0 (frame_sequence.cpp).
    uint8_t saved_region[CANVAS_AREA_SIZE];
    // A frame of any other pixel format expanded to 8-bit RGBA: each row a 0 filter byte and
    // 4 * width bytes, as the compositor takes an 8-bit RGBA frame (expand_rows.cpp).
    uint8_t expanded_rows[SCANLINE_AREA_SIZE];
    // The response record being sent: its 8-byte header and fixed fields (engine_response.cpp).
    uint8_t record[ENGINE_RECORD_AREA_SIZE];
    // The answer's reason name and sentence, one after the other (reason_text.cpp).
    uint8_t message[ENGINE_MESSAGE_AREA_SIZE];

    int64_t mode;             // ENGINE_MODE_CHECK, _FRAMES, _REGIONS or _SAMPLE (read_engine_request)
    int64_t file_too_large;   // 1 when the request announced more than IMAGE_AREA_SIZE bytes
    int64_t ihdr_format;      // colour type | depth << 8 | interlace << 16, -1 before IHDR is read
    int64_t chunk_index;      // the chunk reached, counted from 1 for IHDR (on_chunk)
    int64_t chunk_offset;     // that chunk's length field in image_bytes
    int64_t frame_index;      // the frame being decoded, ENGINE_DEFAULT_IMAGE or ENGINE_NO_FRAME
    int64_t num_plays;        // the acTL's, -1 before an acTL is accepted
    int64_t strict;           // 1: the sampler's rules, 8-bit RGBA alone (the request's flag)
    int64_t colour_type;      // IHDR's, once the header is accepted: 0, 2, 3, 4 or 6
    int64_t bit_depth;        // IHDR's: 1, 2, 4, 8 or 16 as the colour type allows
    int64_t interlace;        // IHDR's: 0 or 1 (Adam7)
    int64_t plte_offset;      // the PLTE's data offset in image_bytes (check_plte)
    int64_t plte_entries;     // its colours, 1..256; 0 before a PLTE is accepted
    int64_t trns_offset;      // the tRNS's data offset (check_trns)
    int64_t trns_length;      // its length; 0 before a tRNS is accepted
    int64_t loop_limit;       // sample mode: the request's loop limit (read_engine_request)
    int64_t target_frame;     // sample mode: the frame shown at the time (select_frame), else -1
};

static_assert(offsetof(EngineBlock, base) == 0, "the runner slots stay at the block's start");
static_assert(offsetof(EngineBlock, saved_region) % 8 == 0, "large areas are 8-byte aligned");
static_assert(sizeof(EngineBlock) == ENGINE_BLOCK_SIZE, "the engine's block size is fixed");
