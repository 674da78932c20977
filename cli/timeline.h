// The animation's timeline as the engine reports it for a file it accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/engine_process.h"

struct Timeline {
    uint32_t width = 0, height = 0;
    std::vector<EngineFrame> frames;     // frame i shows from frames[i].start to frames[i].end
    std::optional<uint32_t> num_plays;   // the acTL's num_plays (0 = for ever)
    double total_duration = 0;           // one play, the last frame's end
};

// The timeline of the engine's run on `file`, which must have accepted it: a refusal throws the
// refusal's Failure, a failed run the engine's.
Timeline accepted_timeline(const Engine& engine, const EngineOutcome& outcome, const std::string& file);

// The engine's check of the file: its timeline, or the Failure as above. `killed_by` receives
// the signal that ended the engine's run, when one did (a batch leaves out what an interrupt
// to the whole process group ended).
Timeline check_file(const Engine& engine, const std::vector<uint8_t>& image, const std::string& file,
                    int* killed_by = nullptr);

// The frame shown at `time` seconds within the first play (0 <= time < the play's length), as
// the sampler selects it: the first frame whose end is above the time.
uint32_t frame_at(const Timeline& t, double time);
