// One frame as shown on screen, by its number: the canvas after frame N's blend and before its
// dispose. Exact whatever the time arithmetic: a round time at a frame boundary may select the
// frame before, but a frame number cannot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/engine_process.h"
#include "cli/sampler_process.h"

struct FramePicture {
    uint32_t width = 0, height = 0, frame_count = 0;
    EngineFrame frame;          // its region, ops and span in the first play
    std::vector<uint8_t> rgba;  // width x height, RGBA8
};

// Frame `index` of the file: the engine's check gives the timeline (a refused file is refused
// whatever frame is asked for), then the sample at the frame's start, where the sampler
// selects it (its end times strictly increase and the start lies within the first play); a
// selection of another frame is never trusted: the engine's frames mode then gives the
// picture. A number past the last frame throws Failure(DATAERR, "no such frame").
// `killed_by` as for Sampler::sample.
FramePicture frame_picture(const Sampler& sampler, const std::vector<uint8_t>& image, uint32_t index,
                           const std::string& file, int* killed_by = nullptr);

// A frame number: decimal digits, 0 for the first frame, at most 4294967295; nothing for
// anything else (a sign, a fraction, other characters).
std::optional<uint32_t> parse_frame_number(const std::string& text);
