// apng-sample info FILE: size, frames, loop count and every frame's start and end time, region
// and ops, from one run of the engine's check (every frame decoded and checked).
#include <cstdio>

#include "cli/commands.h"
#include "cli/progress.h"
#include "cli/text.h"
#include "cli/timeline.h"

namespace {
// The names APNG gives the ops (APNG_DISPOSE_OP_NONE ...), in lower case.
const char* dispose_name(uint32_t op) { return op == 0 ? "none" : op == 1 ? "background" : "previous"; }
const char* blend_name(uint32_t op) { return op == 0 ? "source" : "over"; }

// "16x16+2+2": width x height + x + y, as X geometries are written.
std::string region(const EngineFrame& f) {
    return std::to_string(f.width) + "x" + std::to_string(f.height) + "+" + std::to_string(f.x) + "+" + std::to_string(f.y);
}
}  // namespace

int run_info(const EngineLookup& engine, const InfoOptions& o) {
    const std::vector<uint8_t> image = read_file_for_request(o.file, engine);
    Timeline t;
    {
        Progress progress("frame", 0, true);
        t = check_file(engine.get(), image, o.file);
    }
    const std::optional<uint32_t> plays = t.num_plays;
    // An accepted file has an acTL; without one the sampler's default, for ever, would stand.
    const uint32_t loop_limit = o.loop ? *o.loop : plays.value_or(0);
    const char* source = o.loop ? "option" : "file";
    if (o.json) {
        printf("{\"file\": %s, \"width\": %u, \"height\": %u, \"frame_count\": %zu, \"num_plays\": %s, "
               "\"loop_limit\": %u, \"loop_source\": \"%s\", \"total_duration\": %s, \"frames\": [",
               json_string(o.file).c_str(), t.width, t.height, t.frames.size(),
               plays ? std::to_string(*plays).c_str() : "null", loop_limit, source,
               format_number(t.total_duration).c_str());
        for (size_t i = 0; i < t.frames.size(); ++i) {
            const EngineFrame& f = t.frames[i];
            printf("%s{\"index\": %zu, \"start\": %s, \"end\": %s, \"x\": %u, \"y\": %u, \"width\": %u, \"height\": %u, "
                   "\"dispose_op\": \"%s\", \"blend_op\": \"%s\"}",
                   i ? ", " : "", i, format_number(f.start).c_str(), format_number(f.end).c_str(), f.x, f.y, f.width,
                   f.height, dispose_name(f.dispose_op), blend_name(f.blend_op));
        }
        printf("]}\n");
        return ex::OK;
    }
    const std::string file_count = plays ? "acTL num_plays " + std::to_string(*plays) : "no acTL loop count";
    std::string loops = plays_text(loop_limit) + (o.loop ? " (--loop; the file's " + file_count + ")"
                                                         : " (the file's loop count, " + file_count + ")");
    if (loop_limit > 0) loops += ", " + format_for_people(t.total_duration * loop_limit) + " s in all";
    printf("%s: %u x %u, %s, one play lasts %s s; %s\n", o.file.c_str(), t.width, t.height,
           count_of(t.frames.size(), "frame").c_str(), format_for_people(t.total_duration).c_str(), loops.c_str());
    printf("%6s  %-10s  %-10s  %-13s  %-19s  %-10s  %s\n", "frame", "start (s)", "end (s)", "shown for",
           "region (WxH+X+Y)", "dispose", "blend");
    for (size_t i = 0; i < t.frames.size(); ++i) {
        const EngineFrame& f = t.frames[i];
        const std::string shown = format_for_people((f.end - f.start) * 1000.0) + " ms";
        printf("%6zu  %-10s  %-10s  %-13s  %-19s  %-10s  %s\n", i, format_for_people(f.start).c_str(),
               format_for_people(f.end).c_str(), shown.c_str(), region(f).c_str(), dispose_name(f.dispose_op),
               blend_name(f.blend_op));
    }
    return ex::OK;
}
