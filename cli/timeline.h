// The animation's timeline as the sampler computes it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/sampler_process.h"

struct FrameSpan {
    double start = 0, end = 0;  // seconds in the first play; frame i shows from start to end
};

struct Timeline {
    uint32_t width = 0, height = 0;
    std::vector<FrameSpan> frames;
    std::optional<uint32_t> num_plays;
    double total_duration() const { return frames.empty() ? 0 : frames.back().end; }
};

// Called with each frame's index, span and the sampler's response at the frame's start
// (whose canvas is the frame as shown on screen); from several threads at once.
using FrameVisitor = std::function<void(uint32_t, const FrameSpan&, const SamplerResponse&)>;

// The sampler must accept the file (one run at time 0, which also gives the size); the end
// times then come from the module's own timeline code, and must agree with that response.
// Then the sampler is run at the start of up to `checks` frames (all of them when there are
// no more; else that many spread evenly, the first and the last included), `jobs` runs at a
// time, and each response must select that frame and announce its end as the next change;
// the visitor sees them. Throws Failure when a run fails or anything disagrees.
constexpr size_t EVERY_FRAME = SIZE_MAX;
Timeline learn_timeline(const Sampler& sampler, const std::vector<uint8_t>& image, const std::string& file,
                        size_t checks, unsigned jobs, const FrameVisitor& visit = {});
