/*
 * Builds a Timeline from an engine run and finds the frame shown at a given time.
 */
#include "cli/timeline.h"

#include <algorithm>

Timeline accepted_timeline(const Engine& engine, const EngineOutcome& outcome, const std::string& file) {
    const EngineAnswer& answer = engine.accepted(outcome, file);
    Timeline t;
    t.width = answer.width;
    t.height = answer.height;
    t.frames = outcome.frames;
    t.num_plays = answer.num_plays;
    t.total_duration = answer.total_duration;
    return t;
}

Timeline check_file(const Engine& engine, const std::vector<uint8_t>& image, const std::string& file,
                    int* killed_by) {
    const EngineOutcome outcome = engine.run(image, EngineMode::Check);
    // Stored first, because accepted_timeline throws for a killed run.
    if (outcome.kind == EngineOutcome::Killed && killed_by != nullptr) *killed_by = outcome.detail;
    return accepted_timeline(engine, outcome, file);
}

uint32_t frame_at(const Timeline& t, double time) {
    // The binary search needs ends in ascending order. With ends 0.1 and 0.2, time 0.1 gives frame
    // 1; a time past the last end gives the last frame. The timeline must hold at least one frame.
    const auto it = std::upper_bound(t.frames.begin(), t.frames.end(), time,
                                     [](double x, const EngineFrame& f) { return x < f.end; });
    return static_cast<uint32_t>(it == t.frames.end() ? t.frames.size() - 1 : it - t.frames.begin());
}
