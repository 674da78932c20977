// The pixel case of inproc_bench: the OVER blend and scanline unfiltering in each
// instruction-set form this processor runs, beside the per-pixel loop the blend replaced, on the
// same rows, the forms taking turns in every round.
//   pixels [R]   a 512 x 512 frame (blending, every filter type) and a 2048 x 2048 photo-like
//                frame (Paeth, row by row and in the wavefront); R rounds
#include <cstring>
#include <memory>
#include <random>

#include "bench/inproc_cases.h"
#include "frame/frame.h"
#include "tests/support/cpu_paths.h"
#include "tests/support/module_harness.h"

namespace {

constexpr int64_t SIDE = 512;  // a 512 x 512 frame, as in the alpha-blended animation

// Source alpha: 0 = every pixel partly transparent (nothing to skip), 1 = a sprite (runs of
// transparent and opaque pixels with partly transparent edges).
void fill_frame(ModuleHarness& h, int pattern) {
    std::mt19937 rng(4);
    const int64_t stride = 1 + 4 * SIDE;
    for (int64_t y = 0; y < SIDE; ++y) {
        uint8_t* row = h.block().scanline_buffer + y * stride + 1;
        for (int64_t x = 0; x < SIDE; ++x) {
            for (int k = 0; k < 3; ++k) row[4 * x + k] = static_cast<uint8_t>(rng());
            uint8_t a = static_cast<uint8_t>(1 + rng() % 254);
            if (pattern == 1) {
                const int64_t dx = x - SIDE / 2, dy = y - SIDE / 2, r2 = dx * dx + dy * dy;
                a = r2 < 150 * 150 ? 255 : r2 < 160 * 160 ? a : 0;
            }
            row[4 * x + 3] = a;
        }
    }
    for (int64_t i = 0; i < 4 * SIDE * SIDE; ++i) h.block().canvas[i] = static_cast<uint8_t>(rng() | (i % 4 == 3 ? 0x80 : 0));
}

std::string pattern_name(int64_t p) { return p == 0 ? "every pixel blended" : "sprite"; }

// A 2048 x 2048 frame, every row Paeth, photo-like rows (a smooth gradient with noise, filtered
// with Paeth so that the reconstructed picture is the photo).
constexpr int64_t PHOTO_SIDE = 2048;

Bytes paeth_filtered_photo() {
    const int64_t stride = 1 + 4 * PHOTO_SIDE;
    std::mt19937 rng(7);
    Bytes picture(static_cast<size_t>(stride * PHOTO_SIDE));
    for (int64_t y = 0; y < PHOTO_SIDE; ++y)
        for (int64_t x = 0; x < 4 * PHOTO_SIDE; ++x)
            picture[static_cast<size_t>(y * stride + 1 + x)] =
                static_cast<uint8_t>((x / 4 + y) / 16 + (x % 4) * 40 + rng() % 9);
    Bytes filtered = picture;
    for (int64_t y = 0; y < PHOTO_SIDE; ++y) {
        filtered[static_cast<size_t>(y * stride)] = 4;
        for (int64_t i = 1; i < stride; ++i) {
            const auto at = [&](int64_t yy, int64_t ii) -> int64_t {
                return yy < 0 || ii < 1 ? 0 : picture[static_cast<size_t>(yy * stride + ii)];
            };
            const int64_t p = paeth_predictor(at(y, i - 4), at(y - 1, i), at(y - 1, i - 4));
            filtered[static_cast<size_t>(y * stride + i)] = static_cast<uint8_t>(picture[static_cast<size_t>(y * stride + i)] - p);
        }
    }
    return filtered;
}

// Each run of a 512 x 512 form covers this many frames, so that the clock does not weigh.
constexpr int FRAMES_A_RUN = 4;

// The per-pixel loop compose_frame ran before the row forms: checked offsets for each pixel.
void blend_pixel_by_pixel(ModuleHarness& h) {
    Ctx& c = h.ctx();
    for (int64_t y = 0; y < SIDE; ++y) {
        const int64_t src = c.add(c.mul(y, 1 + 4 * SIDE), 1), dst = c.mul(4, c.mul(y, SIDE));
        for (int64_t i = 0; i < SIDE; ++i) c.require_ok(blend_pixel_over(c, c.add(src, c.mul(4, i)), c.add(dst, c.mul(4, i))));
    }
}

void blend_rows(ModuleHarness& h) {
    for (int64_t y = 0; y < SIDE; ++y) blend_row_over(h.ctx(), y * (1 + 4 * SIDE) + 1, 4 * y * SIDE, SIDE);
}

// Every form blends over a canvas of its own, as it would run alone.
void blend_table(int rounds, const std::vector<CpuPath>& paths, bench::Report& report) {
    std::vector<std::string> columns = {"form"};
    for (int pattern = 0; pattern < 2; ++pattern) columns.push_back(pattern_name(pattern));
    bench::Table& table = report.table("OVER blending of a 512 x 512 frame (ns a pixel, best of " + std::to_string(rounds) +
                                           " rounds, the forms taking turns)",
                                       columns);
    std::vector<std::vector<std::string>> rows(1 + paths.size());
    rows[0].push_back("the per-pixel loop (the form replaced)");
    for (size_t p = 0; p < paths.size(); ++p) rows[1 + p].push_back("rows, " + paths[p].name);
    for (int pattern = 0; pattern < 2; ++pattern) {
        std::vector<std::unique_ptr<ModuleHarness>> harness;
        std::vector<std::function<void()>> runs;
        for (size_t form = 0; form <= paths.size(); ++form) {
            harness.push_back(std::make_unique<ModuleHarness>());
            ModuleHarness& h = *harness.back();
            choose_kernels(h.ctx(), form == 0 ? CPU_PORTABLE : paths[form - 1].features);
            fill_frame(h, pattern);
            runs.push_back([&h, form] {
                for (int k = 0; k < FRAMES_A_RUN; ++k) form == 0 ? blend_pixel_by_pixel(h) : blend_rows(h);
            });
        }
        const std::vector<double> t = bench::best_interleaved(rounds, runs);
        for (size_t form = 0; form < t.size(); ++form)
            rows[form].push_back(bench::fixed(t[form] / FRAMES_A_RUN / (SIDE * SIDE) * 1e9, 2));
    }
    for (auto& row : rows) table.row(row);
}

// Unfiltering a 512 x 512 frame whose rows all carry one filter type. Unfiltering is in place,
// so each frame first restores the filtered bytes (that copy is timed too, the same for every
// path).
void unfilter_table(int rounds, const std::vector<CpuPath>& paths, bench::Report& report) {
    std::vector<std::string> columns = {"filter type"};
    for (const CpuPath& p : paths) columns.push_back(p.name);
    bench::Table& table = report.table("Unfiltering a 512 x 512 frame whose rows all carry one filter type (µs a frame, "
                                       "restoring the filtered bytes included; best of " + std::to_string(rounds) + " rounds)",
                                       columns);
    static const char* const names[] = {"None", "Sub", "Up", "Average", "Paeth"};
    const int64_t stride = 1 + 4 * SIDE, size = stride * SIDE;
    for (int type = 0; type < 5; ++type) {
        std::mt19937 rng(6);
        Bytes filtered(static_cast<size_t>(size));
        for (auto& b : filtered) b = static_cast<uint8_t>(rng());
        for (int64_t y = 0; y < SIDE; ++y) filtered[static_cast<size_t>(y * stride)] = static_cast<uint8_t>(type);
        std::vector<std::unique_ptr<ModuleHarness>> harness;
        std::vector<std::function<void()>> runs;
        for (const CpuPath& path : paths) {
            harness.push_back(std::make_unique<ModuleHarness>());
            ModuleHarness& h = *harness.back();
            choose_kernels(h.ctx(), path.features);
            runs.push_back([&h, &filtered, stride] {
                for (int k = 0; k < FRAMES_A_RUN; ++k) {
                    std::memcpy(h.block().scanline_buffer, filtered.data(), filtered.size());
                    for (int64_t y = 0; y < SIDE; ++y) unfilter_row(h.ctx(), y * stride, stride);
                }
            });
        }
        const std::vector<double> t = bench::best_interleaved(rounds, runs);
        std::vector<std::string> row = {names[type]};
        for (const double seconds : t) row.push_back(bench::fixed(seconds / FRAMES_A_RUN * 1e6, 0));
        table.row(row);
    }
}

// Paeth on the 2048 x 2048 photo-like frame: row by row with unfilter_row, and in the
// compositor's blocks of 8 rows with unfilter_rows (runs of 4 rows in the wavefront). Each run
// restores the filtered bytes first (timed too, the same for both).
void paeth_photo_table(int rounds, const std::vector<CpuPath>& paths, bench::Report& report) {
    bench::Table& table = report.table("Paeth on a 2048 x 2048 photo-like frame (GB/s of scanlines, restoring the "
                                       "filtered bytes included; best of " + std::to_string(rounds) + " rounds)",
                                       {"path", "a row at a time (unfilter_row)", "blocks of 8 rows (unfilter_rows, wavefront)"});
    const int64_t stride = 1 + 4 * PHOTO_SIDE, size = stride * PHOTO_SIDE;
    const Bytes filtered = paeth_filtered_photo();
    std::vector<std::unique_ptr<ModuleHarness>> harness;
    std::vector<std::function<void()>> runs;
    for (const CpuPath& path : paths)
        for (const bool wavefront : {false, true}) {
            harness.push_back(std::make_unique<ModuleHarness>());
            ModuleHarness& h = *harness.back();
            choose_kernels(h.ctx(), path.features);
            runs.push_back([&h, &filtered, stride, wavefront] {
                std::memcpy(h.block().scanline_buffer, filtered.data(), filtered.size());
                if (wavefront) {
                    for (int64_t y = 0; y < PHOTO_SIDE; y += 8) unfilter_rows(h.ctx(), y * stride, stride, 8);
                } else {
                    for (int64_t y = 0; y < PHOTO_SIDE; ++y) unfilter_row(h.ctx(), y * stride, stride);
                }
            });
        }
    const std::vector<double> t = bench::best_interleaved(rounds, runs);
    for (size_t p = 0; p < paths.size(); ++p)
        table.row({paths[p].name, bench::fixed(static_cast<double>(size) / t[2 * p] / 1e9, 2),
                   bench::fixed(static_cast<double>(size) / t[2 * p + 1] / 1e9, 2)});
}

}  // namespace

int pixels_case(const bench::Args& args, bench::Report& report) {
    const int rounds = bench::count_arg(args, 0, 9);
    const std::vector<CpuPath> paths = cpu_paths();
    blend_table(rounds, paths, report);
    unfilter_table(rounds, paths, report);
    paeth_photo_table(rounds, paths, report);
    return 0;
}
