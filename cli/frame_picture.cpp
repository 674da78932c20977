/*
 * Gets the picture of one numbered frame, and parses such numbers. The engine's check supplies the
 * timeline, and the sampler is then asked for the picture at the frame's start. Its answer is used
 * only if it names that frame and the canvas size agrees; otherwise a frames-mode run of the
 * engine supplies the picture. Either way the byte count is checked before the picture is
 * returned.
 */
#include "cli/frame_picture.h"

#include <cstdlib>
#include <cstring>

#include "cli/timeline.h"

namespace {
// The picture from the engine's frames mode, the one of frame `index` kept.
std::vector<uint8_t> shown_by_the_engine(const Engine& engine, const std::vector<uint8_t>& image, uint32_t index,
                                         const std::string& file, int* killed_by) {
    std::vector<uint8_t> rgba;
    // rgba stays empty if the wanted frame never arrives, which the size check in frame_picture
    // then catches.
    const EngineOutcome outcome = engine.run(image, EngineMode::Frames, [&](const EngineFrame& f, EnginePicture&& p) {
        if (f.index == index) rgba = std::move(p.rgba);
    });
    if (outcome.kind == EngineOutcome::Killed && killed_by != nullptr) *killed_by = outcome.detail;
    accepted_timeline(engine, outcome, file);
    return rgba;
}
}  // namespace

FramePicture frame_picture(const Sampler& sampler, const std::vector<uint8_t>& image, uint32_t index,
                           const std::string& file, int* killed_by) {
    const Engine& engine = sampler.engine().get();
    const Timeline t = check_file(engine, image, file, killed_by);
    const size_t count = t.frames.size();
    if (index >= count)
        throw Failure(ex::DATAERR, "no such frame",
                      file + ": there is no frame " + std::to_string(index) + ": the file has " +
                          (count == 1 ? std::string("1 frame, 0") : std::to_string(count) + " frames, 0 to " + std::to_string(count - 1)));
    FramePicture out;
    out.width = t.width;
    out.height = t.height;
    out.frame_count = static_cast<uint32_t>(count);
    out.frame = t.frames[index];
    const SamplerResponse r = sampler.sample(image, out.frame.start, 0, file, killed_by);
    if (r.selected_frame == index && r.width == t.width && r.height == t.height) {
        out.rgba.assign(r.pixels(), r.pixels() + r.pixel_bytes());
    } else {
        out.rgba = shown_by_the_engine(engine, image, index, file, killed_by);
    }
    // size_t{4} comes first so that the product is computed in size_t, not uint32_t, where 4 x
    // 40000 x 40000 would wrap.
    if (out.rgba.size() != size_t{4} * out.width * out.height)
        throw Failure(ex::SOFTWARE, "bad response", file + ": the engine " + engine.path() + " sent no picture of frame " +
                                                        std::to_string(index));
    return out;
}

std::optional<uint32_t> parse_frame_number(const std::string& text) {
    // Ten digits fit in unsigned long long, so strtoull cannot overflow: 4294967296 passes here
    // and is refused by the range test below.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const unsigned long long n = std::strtoull(text.c_str(), nullptr, 10);
    if (n > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<uint32_t>(n);
}
