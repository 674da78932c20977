// What a file is when it is not an APNG the sampler takes: the finer reasons the engine
// answers where the sampler's checks only say png_signature, pixel_format or no_frames.
#pragma once

#include "checked/checked.h"

// 0 when the file starts like a PNG (or is too short to tell it from one); else 64 with the
// reason: empty, another image format, a signature damaged in transfer, or not a PNG.
int64_t identify_file_kind(Ctx& c);
// For a header the sampler refused as pixel_format: the reason that names what the IHDR
// fields are (an invalid combination first, then the methods, the colour type, the depth
// and the interlacing). Always 64.
int64_t refine_pixel_format(Ctx& c);
// Whether the chunk headers, read as the timeline scan reads them, hold an acTL chunk.
bool has_actl_chunk(Ctx& c);
