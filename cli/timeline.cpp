#include "cli/timeline.h"

#include "cli/text.h"

Timeline step_timeline(const Sampler& sampler, const std::vector<uint8_t>& image, const std::string& file,
                       const std::function<void(uint32_t, const FrameSpan&, const SamplerResponse&)>& on_frame) {
    Timeline timeline;
    double start = 0;
    uint32_t count = 1;
    for (uint32_t i = 0; i < count; ++i) {
        const SamplerResponse r = sampler.sample(image, start, 0, file);
        if (i == 0) {
            count = r.frame_count;
            timeline.width = r.width;
            timeline.height = r.height;
            timeline.frames.reserve(count);
        }
        // Durations are positive, so the frame beginning at `start` is frame i, and the next
        // change lies after it.
        if (r.selected_frame != i || r.animating != 1 || !(r.next_change_time > start) ||
            r.frame_count != count || r.width != timeline.width || r.height != timeline.height)
            throw Failure(ex::SOFTWARE, "bad response",
                          file + ": the sampler's responses disagree at " + format_number(start) +
                              " s (frame " + std::to_string(r.selected_frame) + ", expected " + std::to_string(i) + ")");
        const FrameSpan span{start, r.next_change_time};
        timeline.frames.push_back(span);
        if (on_frame) on_frame(i, span, r);
        start = r.next_change_time;
    }
    return timeline;
}
