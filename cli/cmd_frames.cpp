// apng-sample frames FILE -o DIR: every frame as shown on screen, one PNG per frame.
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/commands.h"
#include "cli/input_file.h"
#include "cli/png_output.h"
#include "cli/text.h"
#include "cli/timeline.h"

namespace {
std::string frame_name(uint32_t index, uint32_t count, double start) {
    int digits = 4;
    for (uint32_t n = count - 1; n >= 10000; n /= 10) ++digits;
    char name[96];
    snprintf(name, sizeof name, "frame-%0*u-%.3fs.png", digits, index, start);
    return name;
}

// Staged frames live in a hidden folder inside the destination until every frame is there;
// then they are moved in, so a failure leaves the destination as it was.
struct Staging {
    std::string dir;
    std::vector<std::string> names;
    ~Staging() {
        for (const auto& n : names) unlink((dir + "/" + n).c_str());
        if (!dir.empty()) rmdir(dir.c_str());
    }
};
}  // namespace

int run_frames(const Sampler& sampler, const FramesOptions& o) {
    const std::vector<uint8_t> image = read_input_file(o.file);
    // The first frame is sampled before anything is created, so a rejected file leaves no folder.
    sampler.sample(image, 0, 0, o.file);
    make_folder(o.folder);
    Staging staging;
    std::string templ = o.folder + "/.apng-sample-frames-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr)
        throw Failure(ex::CANTCREAT, "cannot write", "cannot create files in " + o.folder + ": " + strerror(errno));
    staging.dir = templ;
    uint32_t count = 0;
    step_timeline(sampler, image, o.file, [&](uint32_t i, const FrameSpan& span, const SamplerResponse& r) {
        count = r.frame_count;
        const std::string name = frame_name(i, r.frame_count, span.start);
        write_file_atomically(staging.dir + "/" + name, encode_png(r.pixels(), r.width, r.height));
        staging.names.push_back(name);
    });
    for (size_t i = 0; i < staging.names.size(); ++i) {
        const std::string& n = staging.names[i];
        if (rename((staging.dir + "/" + n).c_str(), (o.folder + "/" + n).c_str()) != 0) {
            const int err = errno;
            // Take back the frames already moved, so that none of this run's files stay.
            for (size_t k = 0; k < i; ++k) unlink((o.folder + "/" + staging.names[k]).c_str());
            throw Failure(ex::CANTCREAT, "cannot write", "cannot create " + o.folder + "/" + n + ": " + strerror(err));
        }
    }
    const std::string first = staging.names.front(), last = staging.names.back();
    staging.names.clear();
    printf("%s: wrote %u frames, %s to %s\n", o.folder.c_str(), count, first.c_str(), last.c_str());
    return ex::OK;
}
