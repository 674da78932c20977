// apng-sample info FILE: size, frames, loop count and every frame's start and end time.
#include <cstdio>

#include "cli/commands.h"
#include "cli/input_file.h"
#include "cli/text.h"
#include "cli/timeline.h"

// Frames whose start the sampler is asked about; the times themselves come from the module's
// own timeline code, so these runs guard against a sampler that computes differently.
constexpr size_t INFO_CHECKS = 256;

int run_info(const Sampler& sampler, const InfoOptions& o) {
    const std::vector<uint8_t> image = read_input_file(o.file);
    const Timeline t = learn_timeline(sampler, image, o.file, INFO_CHECKS, o.jobs);
    const std::optional<uint32_t> plays = t.num_plays;
    if (o.json) {
        printf("{\"file\": %s, \"width\": %u, \"height\": %u, \"frame_count\": %zu, \"num_plays\": %s, "
               "\"total_duration\": %s, \"frames\": [",
               json_string(o.file).c_str(), t.width, t.height, t.frames.size(),
               plays ? std::to_string(*plays).c_str() : "null", format_number(t.total_duration()).c_str());
        for (size_t i = 0; i < t.frames.size(); ++i)
            printf("%s{\"index\": %zu, \"start\": %s, \"end\": %s}", i ? ", " : "", i,
                   format_number(t.frames[i].start).c_str(), format_number(t.frames[i].end).c_str());
        printf("]}\n");
        return ex::OK;
    }
    std::string loops = "no acTL loop count";
    if (plays) loops = *plays == 0 ? "loops for ever (acTL num_plays 0)"
                                   : "plays " + std::to_string(*plays) + " times (acTL num_plays " + std::to_string(*plays) + ")";
    printf("%s: %u x %u, %zu frames, %s; one play lasts %s s\n", o.file.c_str(), t.width, t.height,
           t.frames.size(), loops.c_str(), format_number(t.total_duration()).c_str());
    printf("%6s  %-22s  %-22s  %s\n", "frame", "start (s)", "end (s)", "shown for");
    for (size_t i = 0; i < t.frames.size(); ++i)
        printf("%6zu  %-22s  %-22s  %.6g ms\n", i, format_number(t.frames[i].start).c_str(),
               format_number(t.frames[i].end).c_str(), (t.frames[i].end - t.frames[i].start) * 1000.0);
    return ex::OK;
}
