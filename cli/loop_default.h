// The loop limit of a sample: --loop when given, else the file's own loop count (its acTL
// num_plays, 0 = for ever), which only the engine reads.
//
// A sampler run with the loop limit 1 answers exactly as a run with any other limit whenever
// its record says the animation is still running: the number of complete plays before the
// time is worked out without the limit, and only when it is at least 1 can a limit change the
// answer (at 1 with limit 1 the animation is over, so "still running" means no complete play
// before the time, where every limit lets it run and selects the same frame with the same next
// change). So a sample inside the first play is one sampler run; past it the engine's check
// gives the file's count, and the sample is taken again with it unless it is 1. A record that
// states the limit (JSON, the batch report) has the count looked up in the first play too.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/engine_process.h"
#include "cli/sampler_process.h"

struct LoopLimit {
    uint32_t value = 0;      // the loop limit of the record; meaningful when known
    bool from_file = false;  // the file's count, not --loop
    bool known = true;       // false: the file's count was not looked up, as no limit could change the answer
};

// The file's loop count from the engine's check. Throws the refusal or the engine's failure;
// when no engine can be found, a Failure that says the count needs it and --loop does without.
// `killed_by` as for check_file.
uint32_t file_loop_count(const EngineLookup& engine, const std::vector<uint8_t>& image, const std::string& file,
                         int* killed_by = nullptr);

// Remembers the loop count of each file a batch names, so that a file sampled on many lines
// is checked by the engine once (again only when its bytes change).
class LoopCountCache {
public:
    uint32_t get(const EngineLookup& engine, const std::vector<uint8_t>& image, const std::string& file,
                 int* killed_by = nullptr);

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::pair<uint64_t, uint32_t>> counts_;  // file -> (bytes' hash, count)
};

struct LoopedSample {
    SamplerResponse response;
    LoopLimit loop;
};

// The sample at `time` with the loop limit `option`, else the file's count. `need_value`:
// the count is looked up even when it cannot change the answer (for a record that states it);
// `cache`, when given, holds the counts. `killed_by` as for Sampler::sample.
LoopedSample sample_with_loop(const Sampler& sampler, const std::vector<uint8_t>& image, double time,
                              std::optional<uint32_t> option, bool need_value, const std::string& file,
                              LoopCountCache* cache = nullptr, int* killed_by = nullptr);
