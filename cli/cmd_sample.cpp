// apng-sample FILE: the picture shown at one time, as a PNG, and its frame record.
#include <cstdio>

#include "cli/commands.h"
#include "cli/file_identity.h"
#include "cli/frame_picture.h"
#include "cli/loop_default.h"
#include "cli/messages.h"
#include "cli/png_output.h"
#include "cli/text.h"

// Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is kept. Only the
// last extension goes: "a.tar.gz" becomes "a.tar". A leading dot does not start an extension, so
// ".apng" stays, and a path ending in a slash gives "sample".
std::string file_stem(const std::string& path) {
    if (path == "-") return "stdin";
    std::string base = path.substr(path.rfind('/') + 1);
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    return base.empty() ? "sample" : base;
}

namespace {
// --frame N: the picture of frame N as shown, and its span in the first play.
int sample_frame(const Sampler& sampler, const SampleOptions& o) {
    const uint32_t n = *o.frame;
    const std::string output = o.output.empty() ? file_stem(o.file) + "-frame" + std::to_string(n) + ".png" : o.output;
    refuse_output_over_input(output, o.file, "choose another with -o");
    const std::vector<uint8_t> image = read_file_for_request(o.file, sampler.engine());
    const FramePicture f = frame_picture(sampler, image, n, o.file);
    const ViewedPicture picture = view_picture(f.rgba.data(), f.width, f.height, o.view);
    write_file_atomically(output, encode_png(picture.rgba, picture.width, picture.height));

    FILE* report = output == "-" ? stderr : stdout;
    if (o.json) {
        fprintf(report,
                "{\"file\": %s, \"output\": %s, \"frame\": %u, \"width\": %u, \"height\": %u, \"frame_count\": %u, "
                "\"selected_frame\": %u, \"start\": %s, \"end\": %s, \"output_width\": %u, \"output_height\": %u}\n",
                json_string(o.file).c_str(), json_string(output).c_str(), n, f.width, f.height, f.frame_count, n,
                format_number(f.frame.start).c_str(), format_number(f.frame.end).c_str(), picture.width, picture.height);
    } else if (!quiet()) {
        fprintf(report, "%s: frame %u of %u (counting from 0), shown from %s s to %s s in the first play\n",
                output.c_str(), n, f.frame_count, format_for_people(f.frame.start).c_str(),
                format_for_people(f.frame.end).c_str());
    }
    return ex::OK;
}
}  // namespace

int run_sample(const Sampler& sampler, const SampleOptions& o) {
    if (o.frame) return sample_frame(sampler, o);
    const std::string output =
        o.output.empty() ? file_stem(o.file) + "-" + format_number(o.time) + "s.png" : o.output;
    refuse_output_over_input(output, o.file, "choose another with -o");
    const std::vector<uint8_t> image = read_file_for_request(o.file, sampler.engine());
    // The JSON record states the loop limit, so it is looked up even where it cannot matter.
    const LoopedSample sampled = sample_with_loop(sampler, image, o.time, o.loop, o.json, o.file);
    const SamplerResponse& r = sampled.response;
    const ViewedPicture picture = view_picture(r.pixels(), r.width, r.height, o.view);
    write_file_atomically(output, encode_png(picture.rgba, picture.width, picture.height));

    // With the picture on standard output, the record goes to standard error.
    FILE* report = output == "-" ? stderr : stdout;
    const LoopLimit& loop = sampled.loop;
    if (o.json) {
        fprintf(report,
                "{\"file\": %s, \"output\": %s, \"time\": %s, \"loop_limit\": %u, \"loop_source\": \"%s\", \"width\": %u, "
                "\"height\": %u, \"frame_count\": %u, \"selected_frame\": %u, \"animating\": %s, "
                "\"next_change_time\": %s, \"output_width\": %u, \"output_height\": %u}\n",
                json_string(o.file).c_str(), json_string(output).c_str(), format_number(o.time).c_str(),
                loop.value, loop.from_file ? "file" : "option", r.width, r.height, r.frame_count, r.selected_frame,
                r.animating ? "true" : "false", format_number(r.next_change_time).c_str(), picture.width, picture.height);
    } else if (quiet()) {
        // No line: the picture is written.
    } else if (r.animating) {
        std::string next = format_for_people(r.next_change_time) + " s";
        // A change that rounds to the time asked for lies just after it: the time is at a frame
        // boundary that the sums of the delays place a hair late.
        if (r.next_change_time != o.time && format_for_people(r.next_change_time) == format_for_people(o.time))
            next += " (exactly " + format_number(r.next_change_time) +
                    " s, just after the time asked for; --frame N asks for a frame by its number)";
        fprintf(report, "%s: frame %u of %u (counting from 0) at %s s, animating, next change at %s\n", output.c_str(),
                r.selected_frame, r.frame_count, format_for_people(o.time).c_str(), next.c_str());
    } else {
        fprintf(report, "%s: frame %u of %u (counting from 0) at %s s, finished (it %s, %s), no further change\n",
                output.c_str(), r.selected_frame, r.frame_count, format_for_people(o.time).c_str(),
                plays_text(loop.value).c_str(), loop.from_file ? "the file's loop count" : "--loop");
    }
    return ex::OK;
}
