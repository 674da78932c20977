// The engine's request, read through host_read: a 16-byte header (little-endian u32 each:
// magic "KAE1", image length, mode, flags) and the file; in sample mode then the loop limit
// (u32) and the time (a double), as the sampler's request has them.
#pragma once

#include "checked/checked.h"
#include "engine/engine_block.h"

constexpr int64_t ENGINE_REQUEST_MAGIC = 0x3145414B;  // "KAE1"
constexpr int64_t ENGINE_HEADER_IMAGE_LENGTH = 4;
constexpr int64_t ENGINE_HEADER_MODE = 8;
constexpr int64_t ENGINE_HEADER_FLAGS = 12;
// The one flag: the sampler's rules, 8-bit RGBA without interlacing alone. Without it every
// PNG pixel format is taken and expanded to 8-bit RGBA.
constexpr int64_t ENGINE_FLAG_STRICT = 1;

// 0: a well-formed request read completely (a file larger than the image area is announced by
// its length alone, with no bytes, and marked in eb.file_too_large); 64: the request itself is
// malformed (short, wrong magic, unknown mode or flags, bytes missing or following).
int64_t read_engine_request(Ctx& c, EngineBlock& eb);
