// The engine's frames, one after another in one pass: each decoded and checked as the sampler
// checks it; in frames mode also drawn onto the canvas, shown (a PIX1 record) and disposed as
// APNG says, so that the canvas sent for frame i is the sampler's picture at frame i.
#pragma once

#include "checked/checked.h"
#include "engine/engine_block.h"

// The chunk walker's sink for the engine (png/chunk_walker.h).
struct FrameSequenceSink {
    Ctx& c;
    EngineBlock& eb;

    // frame_index -1 is the default image: decoded and checked, never shown. The walker's Ctx
    // is c.
    int64_t render(Ctx& walk_ctx, int64_t fctl_offset, int64_t frame_index);
    void on_chunk(int64_t chunk_offset);
    void on_actl(int64_t data_offset);
    // The PLTE and tRNS rules of the file's colour type (the sampler's alone when strict);
    // the accepted chunk is noted in eb for the expansion.
    int64_t check_plte(Ctx& walk_ctx, int64_t data_offset, int64_t length);
    int64_t check_trns(Ctx& walk_ctx, int64_t data_offset, int64_t length, bool after_image_data, bool plte_seen);
};
