// apng-sample frames FILE -o DIR: every frame as shown on screen, one PNG per frame.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/commands.h"
#include "cli/file_identity.h"
#include "cli/input_file.h"
#include "cli/interrupts.h"
#include "cli/png_output.h"
#include "cli/text.h"
#include "cli/timeline.h"

namespace {
std::string frame_name(uint32_t index, uint32_t count, double start) {
    size_t digits = 4;
    for (uint32_t n = count - 1; n >= 10000; n /= 10) ++digits;
    std::string number = std::to_string(index);
    number.insert(0, digits - std::min(digits, number.size()), '0');
    char seconds[64];
    snprintf(seconds, sizeof seconds, "%.3f", start);
    return "frame-" + number + "-" + seconds + "s.png";
}

// Staged frames live in a hidden folder inside the destination until every frame is there;
// then they are moved in, so a failure leaves the destination as it was.
struct Staging {
    std::string dir;
    std::vector<std::string> names;
    ~Staging() {
        const auto lock = lock_outputs();
        set_staging_folder("");
        for (const auto& n : names) unlink((dir + "/" + n).c_str());
        if (!dir.empty()) rmdir(dir.c_str());
    }
};
}  // namespace

int run_frames(const Sampler& sampler, const FramesOptions& o) {
    const std::vector<uint8_t> image = read_input_file(o.file);
    // The timeline is learnt before anything is created, so that a rejected file leaves no
    // folder, and the frames' names are known before any is written.
    const Timeline timeline = learn_timeline(sampler, image, o.file, 0, 1);
    const auto count = static_cast<uint32_t>(timeline.frames.size());
    std::vector<std::string> names(count);
    for (uint32_t i = 0; i < count; ++i) {
        names[i] = frame_name(i, count, timeline.frames[i].start);
        refuse_output_over_input(o.folder + "/" + names[i], o.file, "choose another folder with -o");
    }
    make_folder(o.folder);
    Staging staging;
    {
        // Made and recorded under the outputs' lock, so that an interrupt removes it.
        const auto lock = lock_outputs();
        std::string templ = o.folder + "/.apng-sample-frames-XXXXXX";
        if (mkdtemp(templ.data()) == nullptr)
            throw Failure(ex::CANTCREAT, "cannot write", "cannot create files in " + o.folder + ": " + strerror(errno));
        staging.dir = templ;
        set_staging_folder(staging.dir);
    }
    std::vector<char> staged(count, 0);
    try {
        learn_timeline(sampler, image, o.file, EVERY_FRAME, o.jobs, [&](uint32_t i, const FrameSpan&, const SamplerResponse& r) {
            write_file_atomically(staging.dir + "/" + names[i], encode_png(r.pixels(), r.width, r.height));
            staged[i] = 1;
        });
    } catch (...) {
        for (uint32_t i = 0; i < count; ++i)
            if (staged[i]) staging.names.push_back(names[i]);
        throw;
    }
    staging.names = names;
    {
        // All the frames are moved in before an interrupt can act, or none.
        const auto lock = lock_outputs();
        for (size_t i = 0; i < staging.names.size(); ++i) {
            const std::string& n = staging.names[i];
            if (rename((staging.dir + "/" + n).c_str(), (o.folder + "/" + n).c_str()) != 0) {
                const int err = errno;
                // Take back the frames already moved, so that none of this run's files stay.
                for (size_t k = 0; k < i; ++k) unlink((o.folder + "/" + staging.names[k]).c_str());
                throw Failure(ex::CANTCREAT, "cannot write", "cannot create " + o.folder + "/" + n + ": " + strerror(err));
            }
        }
    }
    const std::string first = staging.names.front(), last = staging.names.back();
    staging.names.clear();
    printf("%s: wrote %u frames, %s to %s\n", o.folder.c_str(), count, first.c_str(), last.c_str());
    return ex::OK;
}
