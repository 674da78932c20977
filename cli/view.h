// The options for outputs meant for viewing (--fit, --width, --height, --enlarge,
// --background) applied to one picture the sampler or the engine made: resized first, then
// put on its background.
#pragma once

#include <cstdint>
#include <vector>

#include "cli/background.h"
#include "cli/resize.h"

struct ViewOptions {
    FitBox fit;
    Background background;
};

// The picture as it is written. `rgba` points into `storage`, or at the input itself when the
// options change nothing (then the input must outlive it).
struct ViewedPicture {
    std::vector<uint8_t> storage;
    const uint8_t* rgba = nullptr;
    uint32_t width = 0, height = 0;
};

ViewedPicture view_picture(const uint8_t* rgba, uint32_t width, uint32_t height, const ViewOptions& o);
