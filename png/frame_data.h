// Gathering a frame's compressed data: the payloads of its IDAT or fdAT chunks, one after
// another, into zlib_buffer.
#pragma once

#include "checked/checked.h"
#include "checked/context_block.h"

// Appends image_bytes[source_offset, + byte_count) to zlib_buffer; 64 when it does not fit.
int64_t append_frame_data(Ctx& c, int64_t source_offset, int64_t byte_count);
