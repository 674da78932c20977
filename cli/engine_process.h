// Runs the companion's engine (apng-sampler-engine) as a child process: the verdict on a file
// with its reason in words, the timeline, and in frames mode every frame as shown, all in one
// run. The records are read and checked as they stream out of the pipe, so the pictures of a
// long animation are never all held at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/exit_codes.h"

// What a request asks for.
enum class EngineMode : uint32_t {
    Check = 1,   // every frame decoded and checked; the timeline and the verdict
    Frames = 2,  // the same, and every frame's picture as shown
    Regions = 3, // the same as Check, and each frame's own pixels before compositing (RGN1)
    Sample = 4,  // the same as Check, and the picture at one time with the sampler's frame record
};

// A frame record (FRM1): the frame's region, its ops, its delay as stored and its span in the
// first play, in seconds.
struct EngineFrame {
    uint32_t index = 0, x = 0, y = 0, width = 0, height = 0;
    uint32_t dispose_op = 0, blend_op = 0;  // APNG's values: dispose 0 none, 1 background, 2 previous; blend 0 source, 1 over
    uint32_t delay_num = 0, delay_den = 0;
    double start = 0, end = 0;
};

// A picture record (PIX1): the canvas as frame `index` shows it, RGBA8, row by row; or in
// regions mode a region record (RGN1): frame `index`'s own pixels, width x height of its region.
struct EnginePicture {
    uint32_t index = 0, width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// The answer record (ANS1), the last of every response.
struct EngineAnswer {
    bool accepted = false;
    uint32_t reason_code = 0;
    uint32_t width = 0, height = 0;  // 0 before the IHDR was read
    uint32_t frame_count = 0;
    std::optional<uint32_t> num_plays;  // none without an accepted acTL
    uint32_t ihdr_format = 0, chunk_index = 0, chunk_offset = 0, chunk_type = 0, frame = 0;
    double total_duration = 0;
    std::string name, sentence;  // "none" and "accepted" for an accepted file
};

// The selection record (SEL1) of sample mode: the sampler's frame record, as its 16 bytes.
struct EngineSelection {
    uint32_t selected_frame = 0, animating = 0;
    double next_change_time = 0;
    uint8_t bytes[16] = {};
};

// How one run ended. Ok carries the answer (accepted or refused) and every frame record seen;
// in sample mode also the picture and, for an accepted file, the selection.
struct EngineOutcome {
    enum Kind { Ok, RequestRefused, Aborted, Damaged, TimedOut, Killed, BadResponse, CannotStart };
    Kind kind = Ok;
    int detail = 0;       // the exit status, the signal, or errno, as the kind says
    std::string problem;  // BadResponse: what was wrong with the records
    EngineAnswer answer;
    std::vector<EngineFrame> frames;
    std::optional<EnginePicture> picture;      // sample mode
    std::optional<EngineSelection> selection;  // sample mode, an accepted file
};

// Called, in frames mode, with each picture as it arrives (after its frame record), and in
// regions mode with each frame's region record, on the calling thread. What it throws ends the run (the engine is killed) and is rethrown; the time
// it takes does not count against the time limit, which is the engine's.
using PictureHandler = std::function<void(const EngineFrame&, EnginePicture&&)>;

class Engine {
public:
    Engine(std::string path, double timeout_seconds)
        : path_(std::move(path)), timeout_seconds_(timeout_seconds) {}
    const std::string& path() const { return path_; }
    double timeout_seconds() const { return timeout_seconds_; }
    // --strict: every request under the sampler's rules, as if `sampler_rules` were always set.
    void set_strict(bool strict) { strict_ = strict; }
    bool strict() const { return strict_; }

    // One request for the file's bytes: every PNG pixel format, expanded to 8-bit RGBA, or
    // with `sampler_rules` only what the sampler takes (8-bit RGBA without interlacing; any
    // other format is refused with its reason). Never throws for what the engine does (only
    // what `picture` throws); the outcome says it.
    EngineOutcome run(const std::vector<uint8_t>& image, EngineMode mode, const PictureHandler& picture = {},
                      bool sampler_rules = false) const;
    // Sample mode: the picture shown at `time` with the loop limit, and the sampler's frame
    // record, in outcome.picture and outcome.selection when the file is accepted.
    EngineOutcome sample(const std::vector<uint8_t>& image, double time, uint32_t loop_limit,
                         bool sampler_rules = false) const;
    // The request for a file too large to send: its length alone, which the engine refuses.
    EngineOutcome run_announcing(uint64_t length) const;

    // The Failure that stands for an outcome other than Ok, naming `file`.
    Failure failure(const EngineOutcome& outcome, const std::string& file) const;
    // The outcome's answer, which must accept the file: a refusal becomes the refusal's
    // Failure, any other outcome the failure above.
    const EngineAnswer& accepted(const EngineOutcome& outcome, const std::string& file) const;

private:
    EngineOutcome run_request(const uint8_t* image, uint64_t length, EngineMode mode, const PictureHandler& picture,
                              bool sampler_rules, uint32_t loop_limit = 0, double time = 0) const;

    std::string path_;
    double timeout_seconds_;
    bool strict_ = false;
};

// The engine where it was found, or why it was not: the commands that only need it to explain
// a refusal go on without it.
struct EngineLookup {
    std::optional<Engine> engine;
    Failure unavailable{ex::UNAVAILABLE, "cannot start", ""};
    // The engine, or the Failure why there is none.
    const Engine& get() const;
};

// Where the engine is: the --engine option when given, else the APNG_SAMPLER_ENGINE
// environment variable, else apng-sampler-engine beside this program's own executable, else
// apng-sampler-engine on PATH. Throws Failure(UNAVAILABLE) when none is there; `how` as for
// locate_sampler.
std::string locate_engine(const std::string& option, std::string* how = nullptr);
// The lookup above, for the commands that can go on without the engine: an engine named by
// --engine or APNG_SAMPLER_ENGINE that cannot be run still throws; one not found by the search
// is recorded as unavailable.
EngineLookup look_up_engine(const std::string& option, double timeout_seconds);

// "FILE: refused: SENTENCE (NAME)", status 65, kind "rejected", the reason's name attached.
Failure refusal(const EngineAnswer& answer, const std::string& file);

// The Failure for a sample the sampler rejected: the engine's sample mode of the same request
// under the sampler's rules gives the reason, a refusal of the time included. When the engine
// cannot be run or fails, or accepts the file, the message says so. `killed_by` receives the
// signal that ended the engine's run, when one did.
Failure explain_sample_rejection(const EngineLookup& engine, const std::vector<uint8_t>& image, double time,
                                 uint32_t loop_limit, const std::string& file, int* killed_by = nullptr);
// A description of an outcome other than Ok, without the file's name, for people.
std::string describe_failure(const EngineOutcome& outcome, const Engine& engine);
// The Failure for a file larger than a request can carry, `length` bytes (at least that many
// when it was read from a pipe): the engine's refusal of its announced length, or `fallback`
// when no engine can be run.
Failure explain_too_large(const EngineLookup& engine, uint64_t length, const std::string& file, const Failure& fallback);

// The file read for a request (read_input_file), a file too large refused by the engine as
// above, with the kind "too large".
std::vector<uint8_t> read_file_for_request(const std::string& path, const EngineLookup& engine);
