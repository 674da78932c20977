// The animation's timeline as the sampler computes it, learnt from its own responses.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/sampler_process.h"

struct FrameSpan {
    double start = 0, end = 0;  // seconds in the first play; frame i shows from start to end
};

struct Timeline {
    uint32_t width = 0, height = 0;
    std::vector<FrameSpan> frames;
    double total_duration() const { return frames.empty() ? 0 : frames.back().end; }
};

// Steps through the first play: sampling (without a loop limit) at the time a frame begins
// gives that frame and the time the next one begins. One sampler run per frame; `on_frame`
// (when given) sees each frame's response, whose canvas is the frame as shown on screen.
// Throws Failure when a run fails or the responses contradict each other.
Timeline step_timeline(const Sampler& sampler, const std::vector<uint8_t>& image, const std::string& file,
                       const std::function<void(uint32_t, const FrameSpan&, const SamplerResponse&)>& on_frame = {});
