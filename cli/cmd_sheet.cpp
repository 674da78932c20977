// apng-sample sheet FILE -o SHEET.png: samples spread evenly over the first play, in a grid.
#include <cstdio>
#include <cstring>

#include "cli/commands.h"
#include "cli/file_identity.h"
#include "cli/input_file.h"
#include "cli/parallel.h"
#include "cli/png_output.h"
#include "cli/text.h"
#include "cli/timeline.h"

namespace {
// The gaps between cells: opaque mid grey, so that they stand out from transparent pixels.
constexpr uint8_t GAP_COLOUR[4] = {128, 128, 128, 255};
// A sheet larger than this many bytes of RGBA is refused before any sampling.
constexpr uint64_t MAX_SHEET_BYTES = uint64_t{1} << 30;
}  // namespace

int run_sheet(const Sampler& sampler, const SheetOptions& o) {
    refuse_output_over_input(o.output, o.file, "choose another with -o");
    const std::vector<uint8_t> image = read_input_file(o.file);
    const Timeline t = learn_timeline(sampler, image, o.file, 0, o.jobs);
    const uint64_t count = o.count, columns = o.columns ? std::min<uint64_t>(o.columns, count) : std::min<uint64_t>(count, 4);
    const uint64_t rows = (count + columns - 1) / columns;
    const uint64_t width = columns * t.width + (columns - 1) * o.gap;
    const uint64_t height = rows * t.height + (rows - 1) * o.gap;
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF || width * height * 4 > MAX_SHEET_BYTES)
        throw Failure(ex::USAGE, "usage",
                      "a sheet of " + std::to_string(width) + " x " + std::to_string(height) +
                          " pixels is too large; choose fewer cells or columns");

    std::vector<uint8_t> sheet(width * height * 4);
    for (size_t p = 0; p < sheet.size(); p += 4) std::memcpy(&sheet[p], GAP_COLOUR, 4);
    std::vector<double> times(count);
    std::vector<uint32_t> frames(count);
    const double total = t.total_duration();
    parallel_for(count, o.jobs, [&](size_t k) {
        times[k] = total * static_cast<double>(k) / static_cast<double>(count);
        const SamplerResponse r = sampler.sample(image, times[k], 0, o.file);
        frames[k] = r.selected_frame;
        const uint64_t x0 = (k % columns) * (t.width + o.gap), y0 = (k / columns) * (t.height + o.gap);
        for (uint32_t y = 0; y < t.height; ++y)
            std::memcpy(&sheet[((y0 + y) * width + x0) * 4], r.pixels() + size_t{4} * t.width * y, size_t{4} * t.width);
    });
    write_file_atomically(o.output, encode_png(sheet.data(), static_cast<uint32_t>(width), static_cast<uint32_t>(height)));
    if (o.times)
        for (size_t k = 0; k < count; ++k)
            printf("cell %zu (row %zu, column %zu): %s s, frame %u\n", k, static_cast<size_t>(k / columns),
                   static_cast<size_t>(k % columns), format_number(times[k]).c_str(), frames[k]);
    fprintf(o.output == "-" ? stderr : stdout, "%s: %zu cells of %u x %u in %zu columns, 0 to %s s of a %s s play\n",
            o.output.c_str(), static_cast<size_t>(count), t.width, t.height, static_cast<size_t>(columns),
            format_number(times.back()).c_str(), format_number(total).c_str());
    return ex::OK;
}
