#include "cli/loop_default.h"

#include "cli/timeline.h"

uint32_t file_loop_count(const EngineLookup& lookup, const std::vector<uint8_t>& image, const std::string& file,
                         int* killed_by) {
    if (!lookup.engine) {
        const Failure& why = lookup.unavailable;
        throw Failure(why.status, why.kind,
                      file + ": the file's loop count is read by the engine, which cannot be found (" + why.what() +
                          "); give the loop limit with --loop");
    }
    const Timeline t = check_file(*lookup.engine, image, file, killed_by);
    // An accepted file has an acTL; without one the sampler's own default, for ever, stands.
    return t.num_plays.value_or(0);
}

namespace {
// FNV-1a, 64 bits: tells a file rewritten during a batch from the one checked.
uint64_t bytes_hash(const std::vector<uint8_t>& bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
    return h ^ bytes.size();
}
}  // namespace

uint32_t LoopCountCache::get(const EngineLookup& engine, const std::vector<uint8_t>& image, const std::string& file,
                             int* killed_by) {
    const uint64_t hash = bytes_hash(image);
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto it = counts_.find(file);
        if (it != counts_.end() && it->second.first == hash) return it->second.second;
    }
    // Two lines of one file may both check it at once; they agree.
    const uint32_t count = file_loop_count(engine, image, file, killed_by);
    const std::lock_guard<std::mutex> lock(mutex_);
    counts_[file] = {hash, count};
    return count;
}

LoopedSample sample_with_loop(const Sampler& sampler, const std::vector<uint8_t>& image, double time,
                              std::optional<uint32_t> option, bool need_value, const std::string& file,
                              LoopCountCache* cache, int* killed_by) {
    if (option) return {sampler.sample(image, time, *option, file, killed_by), {*option, false, true}};
    const auto count = [&] {
        return cache ? cache->get(sampler.engine(), image, file, killed_by)
                     : file_loop_count(sampler.engine(), image, file, killed_by);
    };
    // The sample comes first, so that a file the sampler refuses is told as it always is.
    SamplerResponse first = sampler.sample(image, time, 1, file, killed_by);
    if (first.animating && !need_value) return {std::move(first), {0, true, false}};
    const uint32_t plays = count();
    if (first.animating) return {std::move(first), {plays, true, true}};
    if (plays == 1) return {std::move(first), {1, true, true}};
    return {sampler.sample(image, time, plays, file, killed_by), {plays, true, true}};
}
