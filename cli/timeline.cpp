/*
 * Builds the frame spans from the end times in the file's facts, then checks them against sampler
 * runs. The response at time 0 supplies the size and frame count that later responses must repeat.
 * The spans are complete before the parallel runs start, which only read them.
 */
#include "cli/timeline.h"

#include "cli/module_reading.h"
#include "cli/parallel.h"
#include "cli/text.h"

namespace {
Failure disagreement(const std::string& file, uint32_t frame, const SamplerResponse& r) {
    return Failure(ex::SOFTWARE, "bad response",
                   file + ": the sampler's response at the start of frame " + std::to_string(frame) +
                       " disagrees with the timeline (frame " + std::to_string(r.selected_frame) +
                       ", next change " + format_number(r.next_change_time) + " s)");
}
}  // namespace

Timeline learn_timeline(const Sampler& sampler, const std::vector<uint8_t>& image, const std::string& file,
                        size_t checks, unsigned jobs, const FrameVisitor& visit) {
    const SamplerResponse first = sampler.sample(image, 0, 0, file);
    const FileFacts facts = read_file_facts(image, file);
    Timeline t;
    t.width = first.width;
    t.height = first.height;
    t.num_plays = facts.num_plays;
    double start = 0;
    // Each frame starts where the one before ends: ends 0.1 and 0.3 give spans 0 to 0.1 and 0.1 to
    // 0.3.
    for (double end : facts.end_times) {
        t.frames.push_back({start, end});
        start = end;
    }
    if (t.frames.size() != first.frame_count || first.selected_frame != 0 ||
        first.next_change_time != t.frames[0].end)
        throw disagreement(file, 0, first);
    // Ten frames with four checks give frames 0, 3, 6 and 9; a single run takes frame 0, avoiding
    // a division by zero.
    const size_t n = t.frames.size(), runs = std::min(checks, n);
    // With fewer runs than frames, run k checks frame k * (n - 1) / (runs - 1): distinct, in
    // order, from the first frame to the last.
    const auto frame_of_run = [&](size_t k) { return runs == n ? k : runs == 1 ? 0 : k * (n - 1) / (runs - 1); };
    parallel_for(runs, jobs, [&](size_t k) {
        const size_t i = frame_of_run(k);
        const auto frame = static_cast<uint32_t>(i);
        // Frame 0 reuses the response already held.
        const SamplerResponse r = i == 0 ? first : sampler.sample(image, t.frames[i].start, 0, file);
        // Times must match exactly, without tolerance.
        if (r.selected_frame != frame || r.animating != 1 || r.next_change_time != t.frames[i].end ||
            r.frame_count != first.frame_count || r.width != t.width || r.height != t.height)
            throw disagreement(file, frame, r);
        // Reached only once this frame's response has passed; other frames may still be unchecked.
        if (visit) visit(frame, t.frames[i], r);
    });
    return t;
}
