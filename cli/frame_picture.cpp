#include "cli/frame_picture.h"

#include <cstdlib>

#include "cli/timeline.h"

FramePicture frame_picture(const EngineLookup& lookup, const std::vector<uint8_t>& image, uint32_t index,
                           const std::string& file) {
    const Engine& engine = lookup.get();
    FramePicture out;
    const EngineOutcome outcome = engine.run(image, EngineMode::Frames, [&](const EngineFrame& f, EnginePicture&& p) {
        if (f.index != index) return;
        out.frame = f;
        out.rgba = std::move(p.rgba);
    });
    const Timeline t = accepted_timeline(engine, outcome, file);
    out.width = t.width;
    out.height = t.height;
    out.frame_count = static_cast<uint32_t>(t.frames.size());
    if (index >= t.frames.size())
        throw Failure(ex::DATAERR, "no such frame",
                      file + ": there is no frame " + std::to_string(index) + ": the file has " +
                          std::to_string(t.frames.size()) + (t.frames.size() == 1 ? " frame, 0" : " frames, 0 to ") +
                          (t.frames.size() == 1 ? std::string() : std::to_string(t.frames.size() - 1)));
    // The checker has held every picture of frames mode to the answer's canvas.
    if (out.rgba.size() != size_t{4} * out.width * out.height)
        throw Failure(ex::SOFTWARE, "bad response", file + ": the engine " + engine.path() + " sent no picture of frame " +
                                                        std::to_string(index));
    return out;
}

std::optional<uint32_t> parse_frame_number(const std::string& text) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    const unsigned long long n = std::strtoull(text.c_str(), nullptr, 10);
    if (n > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<uint32_t>(n);
}
