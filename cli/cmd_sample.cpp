// apng-sample FILE: the picture shown at one time, as a PNG, and its frame record.
#include <cstdio>

#include "cli/commands.h"
#include "cli/file_identity.h"
#include "cli/png_output.h"
#include "cli/text.h"

std::string file_stem(const std::string& path) {
    if (path == "-") return "stdin";
    std::string base = path.substr(path.rfind('/') + 1);
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    return base.empty() ? "sample" : base;
}

int run_sample(const Sampler& sampler, const SampleOptions& o) {
    const std::string output =
        o.output.empty() ? file_stem(o.file) + "-" + format_number(o.time) + "s.png" : o.output;
    refuse_output_over_input(output, o.file, "choose another with -o");
    const std::vector<uint8_t> image = read_file_for_request(o.file, sampler.engine());
    const SamplerResponse r = sampler.sample(image, o.time, o.loop_limit, o.file);
    const ViewedPicture picture = view_picture(r.pixels(), r.width, r.height, o.view);
    write_file_atomically(output, encode_png(picture.rgba, picture.width, picture.height));

    // With the picture on standard output, the record goes to standard error.
    FILE* report = output == "-" ? stderr : stdout;
    if (o.json) {
        fprintf(report,
                "{\"file\": %s, \"output\": %s, \"time\": %s, \"loop_limit\": %u, \"width\": %u, "
                "\"height\": %u, \"frame_count\": %u, \"selected_frame\": %u, \"animating\": %s, "
                "\"next_change_time\": %s, \"output_width\": %u, \"output_height\": %u}\n",
                json_string(o.file).c_str(), json_string(output).c_str(), format_number(o.time).c_str(),
                o.loop_limit, r.width, r.height, r.frame_count, r.selected_frame,
                r.animating ? "true" : "false", format_number(r.next_change_time).c_str(), picture.width, picture.height);
    } else if (r.animating) {
        fprintf(report, "%s: frame %u of %u (counting from 0) at %s s, animating, next change at %s s\n",
                output.c_str(), r.selected_frame, r.frame_count, format_number(o.time).c_str(),
                format_number(r.next_change_time).c_str());
    } else {
        fprintf(report, "%s: frame %u of %u (counting from 0) at %s s, finished after %u play%s, no further change\n",
                output.c_str(), r.selected_frame, r.frame_count, format_number(o.time).c_str(), o.loop_limit,
                o.loop_limit == 1 ? "" : "s");
    }
    return ex::OK;
}
