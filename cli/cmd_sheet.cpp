// apng-sample sheet FILE -o SHEET.png: samples spread evenly over the first play, in a grid,
// from one run of the engine that shows every frame.
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "cli/commands.h"
#include "cli/file_identity.h"
#include "cli/labels.h"
#include "cli/messages.h"
#include "cli/png_output.h"
#include "cli/progress.h"
#include "cli/text.h"
#include "cli/timeline.h"

namespace {
// The gaps between cells: opaque mid grey, so that they stand out from transparent pixels
// and mark where each cell ends. Cells, the empty ones too, show the background.
constexpr uint8_t GAP_COLOUR[4] = {128, 128, 128, 255};
// A sheet larger than this many bytes of RGBA is refused.
constexpr uint64_t MAX_SHEET_BYTES = MAX_PICTURE_BYTES;
// The pictures held while the engine runs: which frames the cells show is known only once the
// play's length is, at the end of the run. An animation whose frames take more is run a second
// time, and then only the frames the cells show are kept.
constexpr uint64_t HELD_PICTURES_BYTES = uint64_t{256} << 20;

bool same_frame(const EngineFrame& a, const EngineFrame& b) {
    return a.index == b.index && a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
           a.dispose_op == b.dispose_op && a.blend_op == b.blend_op && a.delay_num == b.delay_num &&
           a.delay_den == b.delay_den && a.start == b.start && a.end == b.end;
}

// The grid: each cell is cell_width x cell_height with a band of `band` rows under it for its
// label; the picture, picture_width x picture_height, lies in the cell at (left, top).
struct Geometry {
    uint64_t columns = 0, rows = 0, width = 0, height = 0;
    uint32_t cell_width = 0, cell_height = 0, band = 0;
    uint32_t picture_width = 0, picture_height = 0, left = 0, top = 0;
    bool too_large = false;
    std::string error;  // why the cells' size cannot be, when it cannot
    uint64_t x(uint64_t k, uint32_t gap) const { return (k % columns) * (cell_width + uint64_t{gap}); }
    uint64_t y(uint64_t k, uint32_t gap) const { return (k / columns) * (cell_height + uint64_t{band} + gap); }
};

Geometry geometry(const SheetOptions& o, uint32_t canvas_width, uint32_t canvas_height, uint32_t band) {
    const uint64_t count = o.count;
    Geometry g;
    g.band = band;
    g.columns = o.columns ? std::min<uint64_t>(o.columns, count) : std::min<uint64_t>(count, 4);
    g.rows = (count + g.columns - 1) / g.columns;
    try {
        const bool cells = o.cell.width != 0;
        const PictureSize picture = fitted_size(
            canvas_width, canvas_height, cells ? FitBox{o.cell.width, o.cell.height, o.view.fit.enlarge} : o.view.fit);
        g.picture_width = picture.width;
        g.picture_height = picture.height;
        g.cell_width = cells ? o.cell.width : picture.width;
        g.cell_height = cells ? o.cell.height : picture.height;
    } catch (const Failure& f) {
        g.too_large = true;
        g.error = f.what();
        return g;
    }
    g.left = (g.cell_width - g.picture_width) / 2;
    g.top = (g.cell_height - g.picture_height) / 2;
    g.width = g.columns * g.cell_width + (g.columns - 1) * o.gap;
    g.height = g.rows * (uint64_t{g.cell_height} + band) + (g.rows - 1) * o.gap;
    g.too_large = g.width > 0x7FFFFFFF || g.height > 0x7FFFFFFF || g.width * g.height * 4 > MAX_SHEET_BYTES;
    return g;
}

// The band under a labelled cell: the background when it is an opaque colour, else white;
// the text black, or white on a dark band.
struct LabelColours {
    uint8_t band[4] = {255, 255, 255, 255};
    uint8_t text[3] = {0, 0, 0};
};

// A cell's time for its label: to the millisecond, without trailing zeros ("0.233", "1.5", "2").
std::string label_time(double seconds) {
    char text[64];
    snprintf(text, sizeof text, "%.3f", seconds);
    std::string t = text;
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
    return t == "-0" ? "0" : t;
}

LabelColours label_colours(const Background& b) {
    LabelColours c;
    if (b.kind == Background::Colour && b.rgba[3] == 255) {
        std::memcpy(c.band, b.rgba, 4);
        // Rec. 709 luma of the sRGB values, against the middle.
        const uint32_t luma = 2126u * b.rgba[0] + 7152u * b.rgba[1] + 722u * b.rgba[2];
        if (luma < 128u * 10000u) std::memset(c.text, 255, 3);
    }
    return c;
}
}  // namespace

int run_sheet(const EngineLookup& lookup, const SheetOptions& o) {
    refuse_output_over_input(o.output, o.file, "choose another with -o");
    const std::vector<uint8_t> image = read_file_for_request(o.file, lookup);
    const Engine& engine = lookup.get();
    // The font is loaded first, so that a missing one is told before any work.
    const std::unique_ptr<LabelFont> font = o.labels ? std::make_unique<LabelFont>(o.font) : nullptr;
    const uint32_t band = font ? font->band_height() : 0;

    std::map<uint32_t, std::vector<uint8_t>> held;
    uint64_t held_bytes = 0;
    bool keep = true;  // false once the pictures pass what is held, or the sheet is too large
    Progress progress("frame", 0, true);
    const EngineOutcome outcome = engine.run(image, EngineMode::Frames, [&](const EngineFrame& f, EnginePicture&& p) {
        if (held.empty() && geometry(o, p.width, p.height, band).too_large) keep = false;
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
    const Geometry g = geometry(o, t.width, t.height, band);
    if (g.too_large)
        throw Failure(ex::USAGE, "usage",
                      !g.error.empty() ? g.error
                                       : "a sheet of " + std::to_string(g.width) + " x " + std::to_string(g.height) +
                                             " pixels is too large; choose fewer cells or columns, or smaller cells");

    const uint64_t count = o.count;
    std::vector<uint8_t> sheet(g.width * g.height * 4);
    const size_t stride = g.width * 4;
    for (size_t p = 0; p < sheet.size(); p += 4) std::memcpy(&sheet[p], GAP_COLOUR, 4);
    // The cells and their bands start transparent.
    for (uint64_t k = 0; k < g.rows * g.columns; ++k)
        for (uint64_t y = 0; y < uint64_t{g.cell_height} + band; ++y)
            std::memset(&sheet[(g.y(k, o.gap) + y) * stride + g.x(k, o.gap) * 4], 0, size_t{4} * g.cell_width);
    std::vector<double> times(count);
    std::vector<uint32_t> frames(count);
    for (size_t k = 0; k < count; ++k) {
        // Below the play's length (k < count), so within the first play, where the sampler
        // shows the frame frame_at finds.
        times[k] = t.total_duration * static_cast<double>(k) / static_cast<double>(count);
        frames[k] = frame_at(t, times[k]);
    }
    // A frame's picture, resized once, into every cell that shows it.
    const auto place = [&](uint32_t frame, const uint8_t* canvas) {
        std::vector<uint8_t> resized;
        const uint8_t* rgba = canvas;
        for (size_t k = 0; k < count; ++k) {
            if (frames[k] != frame) continue;
            if (rgba == canvas && (g.picture_width != t.width || g.picture_height != t.height)) {
                resized = resize_rgba(canvas, t.width, t.height, g.picture_width, g.picture_height);
                rgba = resized.data();
            }
            const uint64_t x0 = g.x(k, o.gap) + g.left, y0 = g.y(k, o.gap) + g.top;
            for (uint32_t y = 0; y < g.picture_height; ++y)
                std::memcpy(&sheet[(y0 + y) * stride + x0 * 4], rgba + size_t{4} * g.picture_width * y,
                            size_t{4} * g.picture_width);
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
        progress.restart(t.frames.size());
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

    // Every cell on the background, the empty ones too; then the labels in the bands.
    for (uint64_t k = 0; k < g.rows * g.columns; ++k) {
        uint8_t* cell = &sheet[g.y(k, o.gap) * stride + g.x(k, o.gap) * 4];
        flatten(cell, g.cell_width, g.cell_height + (k < count ? 0 : band), stride, o.view.background);
        if (!font || k >= count) continue;
        const LabelColours colours = label_colours(o.view.background);
        uint8_t* strip = cell + g.cell_height * stride;
        for (uint32_t y = 0; y < band; ++y)
            for (uint32_t x = 0; x < g.cell_width; ++x) std::memcpy(strip + y * stride + x * 4, colours.band, 4);
        // The time and frame, or the time alone when both do not fit.
        const std::string time = label_time(times[k]) + " s";
        const std::string full = time + ", frame " + std::to_string(frames[k]);
        font->draw(strip, stride, g.cell_width, font->text_width(full) <= g.cell_width ? full : time, colours.text);
    }

    progress.finish();
    write_file_atomically(o.output, encode_png(sheet.data(), static_cast<uint32_t>(g.width), static_cast<uint32_t>(g.height)));
    if (o.times)
        for (size_t k = 0; k < count; ++k)
            printf("cell %zu (row %zu, column %zu): %s s, frame %u\n", k, static_cast<size_t>(k / g.columns),
                   static_cast<size_t>(k % g.columns), format_for_people(times[k]).c_str(), frames[k]);
    if (!quiet())
        fprintf(o.output == "-" ? stderr : stdout, "%s: %zu cells of %u x %u in %zu columns, 0 to %s s of a %s s play\n",
                o.output.c_str(), static_cast<size_t>(count), g.cell_width, g.cell_height,
                static_cast<size_t>(g.columns), format_for_people(times.back()).c_str(),
                format_for_people(t.total_duration).c_str());
    return ex::OK;
}
