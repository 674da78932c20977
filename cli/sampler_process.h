// Runs the sampler (apng-sampler) as a child process for one request, with a time limit.
// The companion never decodes an image itself: every picture and every frame record comes
// from a response of the confined sampler.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/exit_codes.h"

// A sampler response: the header fields, the frame record and the whole response bytes
// (the RGBA canvas starts at byte 32).
struct SamplerResponse {
    uint32_t width = 0, height = 0, frame_count = 0;
    uint32_t selected_frame = 0, animating = 0;
    double next_change_time = 0;
    std::vector<uint8_t> bytes;

    const uint8_t* pixels() const { return bytes.data() + 32; }
    size_t pixel_bytes() const { return bytes.size() - 32; }
};

// How one run ended. Everything but Ok carries a message for people.
struct SampleOutcome {
    enum Kind { Ok, Rejected, Aborted, Damaged, TimedOut, Killed, BadResponse, CannotStart };
    Kind kind = Ok;
    int detail = 0;  // the exit status, the signal, or errno, as the kind says
    SamplerResponse response;
};

struct EngineLookup;

class Sampler {
public:
    // `engine` (kept by reference) explains the sampler's rejections.
    Sampler(std::string path, double timeout_seconds, const EngineLookup& engine)
        : path_(std::move(path)), timeout_seconds_(timeout_seconds), engine_(engine) {}
    const std::string& path() const { return path_; }
    double timeout_seconds() const { return timeout_seconds_; }
    const EngineLookup& engine() const { return engine_; }

    // One request: the image, the loop limit and the time. Never throws for what the
    // sampler does; the outcome says it.
    SampleOutcome run(const std::vector<uint8_t>& image, double time, uint32_t loop_limit) const;
    // The picture and frame record at `time`: the sampler's response, or for a file it rejects
    // the engine's sample mode of the same request, which takes every PNG pixel format (its
    // picture and record in the form of a sampler's response); with the engine strict
    // (--strict) the sampler's rejection stands, with the reason the engine gives under the
    // sampler's rules. Anything else becomes a Failure naming `file`. `killed_by` receives the
    // signal that ended the sampler's run (or the engine's), when one did.
    SamplerResponse sample(const std::vector<uint8_t>& image, double time, uint32_t loop_limit,
                           const std::string& file, int* killed_by = nullptr) const;
    // The Failure that stands for a failed outcome other than a rejection.
    Failure failure(const SampleOutcome& outcome, const std::string& file) const;

private:
    std::string path_;
    double timeout_seconds_;
    const EngineLookup& engine_;
};

// Where the sampler is: the --sampler option when given, else the APNG_SAMPLER environment
// variable, else apng-sampler beside this program's own executable, else apng-sampler on
// PATH. Throws Failure(UNAVAILABLE) when none is there.
// `how` (when given) receives where it was found: "--sampler", "APNG_SAMPLER",
// "beside this program" or "on PATH".
std::string locate_sampler(const std::string& option, std::string* how = nullptr);
