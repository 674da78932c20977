// A frame of any PNG pixel format, as inflated into scanline_buffer (the filtered rows of each
// pass), unfiltered and expanded to 8-bit RGBA, then put back into scanline_buffer as the rows
// of an 8-bit RGBA frame without interlacing (filter type 0), which the compositor takes:
// - a palette index gives PLTE's colour and tRNS's alpha for it, 255 past the end of tRNS;
// - a sample of depth d below 8 becomes v * 255 / (2^d - 1), and a 16-bit one
//   (v * 255 + 32767) / 65535, in integers;
// - greyscale and RGB pixels equal to the tRNS key at the file's depth, before scaling, get
//   alpha 0, every other pixel of those types 255.
#pragma once

#include "checked/checked.h"
#include "engine/engine_block.h"
#include "frame/frame.h"

// 0 with the frame's rows in scanline_buffer (height * (1 + 4 * width) bytes); 64 for a filter
// type above 4 or a palette index past the last PLTE colour.
int64_t expand_frame(Ctx& c, EngineBlock& eb, const FrameControl& frame);
