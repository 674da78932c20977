// apng-sample sheet FILE -o SHEET.png: samples spread evenly over the first play, in a grid,
// from one run of the engine that shows every frame.
#include <cstdio>
#include <cstring>
#include <map>

#include "cli/commands.h"
#include "cli/file_identity.h"
#include "cli/png_output.h"
#include "cli/text.h"
#include "cli/timeline.h"

namespace {
// The gaps between cells: opaque mid grey, so that they stand out from transparent pixels.
constexpr uint8_t GAP_COLOUR[4] = {128, 128, 128, 255};
// A sheet larger than this many bytes of RGBA is refused.
constexpr uint64_t MAX_SHEET_BYTES = uint64_t{1} << 30;
// The pictures held while the engine runs: which frames the cells show is known only once the
// play's length is, at the end of the run. An animation whose frames take more is run a second
// time, and then only the frames the cells show are kept.
constexpr uint64_t HELD_PICTURES_BYTES = uint64_t{256} << 20;

bool same_frame(const EngineFrame& a, const EngineFrame& b) {
    return a.index == b.index && a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
           a.dispose_op == b.dispose_op && a.blend_op == b.blend_op && a.delay_num == b.delay_num &&
           a.delay_den == b.delay_den && a.start == b.start && a.end == b.end;
}

struct Geometry {
    uint64_t columns = 0, width = 0, height = 0;
    bool too_large = false;
};

Geometry geometry(const SheetOptions& o, uint32_t cell_width, uint32_t cell_height) {
    const uint64_t count = o.count;
    Geometry g;
    g.columns = o.columns ? std::min<uint64_t>(o.columns, count) : std::min<uint64_t>(count, 4);
    const uint64_t rows = (count + g.columns - 1) / g.columns;
    g.width = g.columns * cell_width + (g.columns - 1) * o.gap;
    g.height = rows * cell_height + (rows - 1) * o.gap;
    g.too_large = g.width > 0x7FFFFFFF || g.height > 0x7FFFFFFF || g.width * g.height * 4 > MAX_SHEET_BYTES;
    return g;
}
}  // namespace

int run_sheet(const EngineLookup& lookup, const SheetOptions& o) {
    refuse_output_over_input(o.output, o.file, "choose another with -o");
    const std::vector<uint8_t> image = read_file_for_request(o.file, lookup);
    const Engine& engine = lookup.get();

    std::map<uint32_t, std::vector<uint8_t>> held;
    uint64_t held_bytes = 0;
    bool keep = true;  // false once the pictures pass what is held, or the sheet is too large
    const EngineOutcome outcome = engine.run(image, EngineMode::Frames, [&](const EngineFrame& f, EnginePicture&& p) {
        if (held.empty() && geometry(o, p.width, p.height).too_large) keep = false;
        if (!keep) return;
        held_bytes += p.rgba.size();
        if (held_bytes > HELD_PICTURES_BYTES) {
            held.clear();
            keep = false;
            return;
        }
        held.emplace(f.index, std::move(p.rgba));
    });
    // A refusal is told before anything about the sheet.
    const Timeline t = accepted_timeline(engine, outcome, o.file);
    const Geometry g = geometry(o, t.width, t.height);
    if (g.too_large)
        throw Failure(ex::USAGE, "usage",
                      "a sheet of " + std::to_string(g.width) + " x " + std::to_string(g.height) +
                          " pixels is too large; choose fewer cells or columns");

    const uint64_t count = o.count;
    std::vector<uint8_t> sheet(g.width * g.height * 4);
    for (size_t p = 0; p < sheet.size(); p += 4) std::memcpy(&sheet[p], GAP_COLOUR, 4);
    std::vector<double> times(count);
    std::vector<uint32_t> frames(count);
    for (size_t k = 0; k < count; ++k) {
        // Below the play's length (k < count), so within the first play, where the sampler
        // shows the frame frame_at finds.
        times[k] = t.total_duration * static_cast<double>(k) / static_cast<double>(count);
        frames[k] = frame_at(t, times[k]);
    }
    const auto place = [&](uint32_t frame, const uint8_t* rgba) {
        for (size_t k = 0; k < count; ++k) {
            if (frames[k] != frame) continue;
            const uint64_t x0 = (k % g.columns) * (t.width + o.gap), y0 = (k / g.columns) * (t.height + o.gap);
            for (uint32_t y = 0; y < t.height; ++y)
                std::memcpy(&sheet[((y0 + y) * g.width + x0) * 4], rgba + size_t{4} * t.width * y, size_t{4} * t.width);
        }
    };
    if (keep) {
        for (const auto& [frame, rgba] : held) place(frame, rgba.data());
    } else {
        held.clear();
        std::vector<char> shown(t.frames.size(), 0);
        for (uint32_t f : frames) shown[f] = 1;
        // The second run is held to the first once it has answered; until then, only a picture
        // of the first run's size, for one of its frames, is placed.
        const EngineOutcome again = engine.run(image, EngineMode::Frames, [&](const EngineFrame& f, EnginePicture&& p) {
            if (f.index < shown.size() && shown[f.index] && p.width == t.width && p.height == t.height)
                place(f.index, p.rgba.data());
        });
        const Timeline second = accepted_timeline(engine, again, o.file);
        bool same = second.width == t.width && second.height == t.height && second.frames.size() == t.frames.size();
        for (size_t i = 0; same && i < t.frames.size(); ++i) same = same_frame(second.frames[i], t.frames[i]);
        if (!same)
            throw Failure(ex::SOFTWARE, "bad response",
                          o.file + ": the engine " + engine.path() + " answered two runs on the file differently");
    }

    write_file_atomically(o.output, encode_png(sheet.data(), static_cast<uint32_t>(g.width), static_cast<uint32_t>(g.height)));
    if (o.times)
        for (size_t k = 0; k < count; ++k)
            printf("cell %zu (row %zu, column %zu): %s s, frame %u\n", k, static_cast<size_t>(k / g.columns),
                   static_cast<size_t>(k % g.columns), format_number(times[k]).c_str(), frames[k]);
    fprintf(o.output == "-" ? stderr : stdout, "%s: %zu cells of %u x %u in %zu columns, 0 to %s s of a %s s play\n",
            o.output.c_str(), static_cast<size_t>(count), t.width, t.height, static_cast<size_t>(g.columns),
            format_number(times.back()).c_str(), format_number(t.total_duration).c_str());
    return ex::OK;
}
