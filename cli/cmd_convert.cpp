// apng-sample convert IN OUT: the animation rewritten as an 8-bit RGBA APNG without
// interlacing, the format the sampler takes, from one run of the engine's regions mode (each
// frame's own pixels, expanded exactly to 8-bit RGBA). The frames keep their regions, delays,
// ops and order, and the acTL its loop count, so the new file shows at every time what the
// original shows.
#include <zlib.h>

#include <cstdlib>
#include <cstring>

#include "cli/commands.h"
#include "cli/file_identity.h"
#include "cli/input_file.h"
#include "cli/messages.h"
#include "cli/png_output.h"
#include "cli/progress.h"
#include "cli/text.h"
#include "cli/timeline.h"

namespace {

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void put_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put_be32(out, static_cast<uint32_t>(data.size()));
    const size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0, out.data() + type_at, static_cast<uInt>(4 + data.size()));
    put_be32(out, static_cast<uint32_t>(crc));
}

uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// The rows of an RGBA picture, each with the filter type whose bytes, read as signed, have
// the smallest sum of magnitudes (the usual choice of PNG encoders), then deflated by zlib.
std::vector<uint8_t> filtered_and_deflated(const uint8_t* rgba, uint32_t width, uint32_t height) {
    const size_t row = size_t{4} * width;
    std::vector<uint8_t> rows((row + 1) * height);
    std::vector<uint8_t> candidate(row), best(row);
    const std::vector<uint8_t> zero_row(row, 0);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* cur = rgba + row * y;
        const uint8_t* up = y == 0 ? zero_row.data() : rgba + row * (y - 1);
        uint64_t best_cost = UINT64_MAX;
        uint8_t best_type = 0;
        for (uint8_t type = 0; type <= 4; ++type) {
            uint64_t cost = 0;
            for (size_t i = 0; i < row; ++i) {
                const int a = i >= 4 ? cur[i - 4] : 0, b = up[i], c = i >= 4 ? up[i - 4] : 0;
                int predicted = 0;
                if (type == 1) predicted = a;
                else if (type == 2) predicted = b;
                else if (type == 3) predicted = (a + b) / 2;
                else if (type == 4) predicted = paeth(a, b, c);
                const auto v = static_cast<uint8_t>(cur[i] - predicted);
                candidate[i] = v;
                cost += v < 128 ? v : 256 - v;
            }
            if (cost < best_cost) {
                best_cost = cost;
                best_type = type;
                best.swap(candidate);
            }
        }
        uint8_t* out = rows.data() + (row + 1) * y;
        out[0] = best_type;
        std::memcpy(out + 1, best.data(), row);
    }
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    std::vector<uint8_t> deflated(size);
    if (compress2(deflated.data(), &size, rows.data(), static_cast<uLong>(rows.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        throw Failure(ex::SOFTWARE, "internal", "zlib could not compress a frame");
    deflated.resize(size);
    return deflated;
}

std::vector<uint8_t> frame_control(uint32_t sequence, const EngineFrame& f) {
    std::vector<uint8_t> d;
    for (uint32_t v : {sequence, f.width, f.height, f.x, f.y}) put_be32(d, v);
    d.push_back(static_cast<uint8_t>(f.delay_num >> 8));
    d.push_back(static_cast<uint8_t>(f.delay_num));
    d.push_back(static_cast<uint8_t>(f.delay_den >> 8));
    d.push_back(static_cast<uint8_t>(f.delay_den));
    d.push_back(static_cast<uint8_t>(f.dispose_op));
    d.push_back(static_cast<uint8_t>(f.blend_op));
    return d;
}

// The file: IHDR, acTL, then each frame's fcTL and its data, the first frame's in IDAT. A first
// frame smaller than the canvas cannot be the default image (which covers the canvas), so the
// IDAT then holds a transparent canvas outside the animation, which is decoded and never shown.
std::vector<uint8_t> assemble(const Timeline& t, const std::vector<std::vector<uint8_t>>& data) {
    static const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> out(SIGNATURE, SIGNATURE + 8);
    std::vector<uint8_t> ihdr;
    put_be32(ihdr, t.width);
    put_be32(ihdr, t.height);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    put_chunk(out, "IHDR", ihdr);
    std::vector<uint8_t> actl;
    put_be32(actl, static_cast<uint32_t>(t.frames.size()));
    put_be32(actl, t.num_plays.value_or(0));
    put_chunk(out, "acTL", actl);

    const EngineFrame& first = t.frames[0];
    const bool first_is_default = first.x == 0 && first.y == 0 && first.width == t.width && first.height == t.height;
    uint32_t sequence = 0;
    if (!first_is_default) {
        const std::vector<uint8_t> clear(size_t{4} * t.width * t.height, 0);
        put_chunk(out, "IDAT", filtered_and_deflated(clear.data(), t.width, t.height));
    }
    for (size_t i = 0; i < t.frames.size(); ++i) {
        put_chunk(out, "fcTL", frame_control(sequence++, t.frames[i]));
        if (i == 0 && first_is_default) {
            put_chunk(out, "IDAT", data[i]);
            continue;
        }
        std::vector<uint8_t> fdat;
        put_be32(fdat, sequence++);
        fdat.insert(fdat.end(), data[i].begin(), data[i].end());
        put_chunk(out, "fdAT", fdat);
    }
    put_chunk(out, "IEND", {});
    return out;
}

bool same_frames(const std::vector<EngineFrame>& a, const std::vector<EngineFrame>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const EngineFrame &x = a[i], &y = b[i];
        if (x.x != y.x || x.y != y.y || x.width != y.width || x.height != y.height || x.dispose_op != y.dispose_op ||
            x.blend_op != y.blend_op || x.delay_num != y.delay_num || x.delay_den != y.delay_den ||
            x.start != y.start || x.end != y.end)
            return false;
    }
    return true;
}

}  // namespace

int run_convert(const EngineLookup& lookup, const ConvertOptions& o) {
    refuse_output_over_input(o.output, o.file, "choose another output");
    const std::vector<uint8_t> image = read_file_for_request(o.file, lookup);
    const Engine& engine = lookup.get();

    // Each frame's pixels are deflated as they arrive; past what a file for the sampler can
    // hold they are no longer kept, and the verdict still comes first.
    std::vector<std::vector<uint8_t>> data;
    uint64_t total = 0;
    bool too_large = false;
    Progress progress("frame", 0, true);
    const EngineOutcome outcome = engine.run(image, EngineMode::Regions, [&](const EngineFrame&, EnginePicture&& p) {
        if (too_large) return;
        data.push_back(filtered_and_deflated(p.rgba.data(), p.width, p.height));
        total += data.back().size();
        if (total > MAX_IMAGE_BYTES) {
            too_large = true;
            data.clear();
        }
    });
    const Timeline t = accepted_timeline(engine, outcome, o.file);
    std::vector<uint8_t> converted;
    if (!too_large) converted = assemble(t, data);
    if (too_large || converted.size() > MAX_IMAGE_BYTES)
        throw Failure(ex::DATAERR, "too large",
                      o.file + ": as 8-bit RGBA it takes " +
                          (too_large ? "more than" : std::to_string(converted.size()) + " bytes, more than") +
                          " the 16,777,216 bytes the sampler takes; nothing is written");

    // The new file is held to the original before it is written: accepted under the sampler's
    // rules, with the same frames, timeline and loop count.
    progress.restart(t.frames.size());
    const EngineOutcome check = engine.run(converted, EngineMode::Check, {}, true);
    progress.finish();
    if (check.kind != EngineOutcome::Ok || !check.answer.accepted || !same_frames(check.frames, t.frames) ||
        check.answer.num_plays != t.num_plays || check.answer.width != t.width || check.answer.height != t.height)
        throw Failure(ex::SOFTWARE, "internal",
                      o.file + ": the converted file does not check as the original does (" +
                          (check.kind != EngineOutcome::Ok ? describe_failure(check, engine)
                           : !check.answer.accepted    ? check.answer.name
                                                       : "another timeline") +
                          "); nothing is written");
    write_file_atomically(o.output, converted);
    const std::string name = o.output == "-" ? "standard output" : o.output;
    if (!quiet())
        fprintf(o.output == "-" ? stderr : stdout, "%s: %u x %u, %s, 8-bit RGBA, %zu bytes\n", name.c_str(), t.width,
                t.height, count_of(t.frames.size(), "frame").c_str(), converted.size());
    return ex::OK;
}
