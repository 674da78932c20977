// Pixel throughput: the OVER blend and scanline unfiltering in each instruction-set form, beside
// the per-pixel loop the blend replaced, on the same rows in the same run.
#include <benchmark/benchmark.h>

#include <random>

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

const char* pattern_name(int64_t p) { return p == 0 ? "every pixel blended" : "sprite"; }

// The per-pixel loop compose_frame ran before the row forms: checked offsets for each pixel.
void BM_BlendPixelByPixel(benchmark::State& state) {
    ModuleHarness h;
    h.ctx().cpu_features = CPU_PORTABLE;
    fill_frame(h, static_cast<int>(state.range(0)));
    Ctx& c = h.ctx();
    for (auto _ : state) {
        for (int64_t y = 0; y < SIDE; ++y) {
            const int64_t src = c.add(c.mul(y, 1 + 4 * SIDE), 1), dst = c.mul(4, c.mul(y, SIDE));
            for (int64_t i = 0; i < SIDE; ++i)
                c.require_ok(blend_pixel_over(c, c.add(src, c.mul(4, i)), c.add(dst, c.mul(4, i))));
        }
        benchmark::DoNotOptimize(h.block().canvas[0]);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * SIDE * SIDE);
    state.SetLabel(pattern_name(state.range(0)));
}

void BM_BlendRows(benchmark::State& state) {
    const CpuPath path = cpu_paths()[static_cast<size_t>(state.range(1))];
    ModuleHarness h;
    h.ctx().cpu_features = path.features;
    fill_frame(h, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (int64_t y = 0; y < SIDE; ++y) blend_row_over(h.ctx(), y * (1 + 4 * SIDE) + 1, 4 * y * SIDE, SIDE);
        benchmark::DoNotOptimize(h.block().canvas[0]);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * SIDE * SIDE);
    state.SetLabel(std::string(pattern_name(state.range(0))) + ", " + path.name);
}

void blend_args(benchmark::internal::Benchmark* b) {
    const int64_t paths = static_cast<int64_t>(cpu_paths().size());
    for (int64_t pattern = 0; pattern < 2; ++pattern)
        for (int64_t p = 0; p < paths; ++p) b->Args({pattern, p});
}

// Unfiltering a 512 x 512 frame whose rows all carry one filter type. Unfiltering is in place,
// so each iteration first restores the filtered bytes (that copy is timed too, the same for
// every path).
void BM_Unfilter(benchmark::State& state) {
    const int64_t type = state.range(0);
    const CpuPath path = cpu_paths()[static_cast<size_t>(state.range(1))];
    ModuleHarness h;
    h.ctx().cpu_features = path.features;
    const int64_t stride = 1 + 4 * SIDE, size = stride * SIDE;
    std::mt19937 rng(6);
    Bytes filtered(static_cast<size_t>(size));
    for (auto& b : filtered) b = static_cast<uint8_t>(rng());
    for (int64_t y = 0; y < SIDE; ++y) filtered[static_cast<size_t>(y * stride)] = static_cast<uint8_t>(type);
    for (auto _ : state) {
        std::memcpy(h.block().scanline_buffer, filtered.data(), filtered.size());
        for (int64_t y = 0; y < SIDE; ++y) unfilter_row(h.ctx(), y * stride, stride);
        benchmark::DoNotOptimize(h.block().scanline_buffer[size - 1]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
    static const char* const names[] = {"None", "Sub", "Up", "Average", "Paeth"};
    state.SetLabel(std::string(names[type]) + ", " + path.name);
}

// Paeth on a 2048 x 2048 frame, every row Paeth, photo-like rows (a smooth gradient with
// noise, filtered with Paeth so that the reconstructed picture is the photo): row by row with
// unfilter_row, and in the compositor's blocks of 8 rows with unfilter_rows (runs of 4 rows in
// the wavefront). Each iteration restores the filtered bytes first (timed too, the same for
// both).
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

void BM_UnfilterPaethPhoto(benchmark::State& state) {
    const bool runs = state.range(0) != 0;
    const CpuPath path = cpu_paths()[static_cast<size_t>(state.range(1))];
    ModuleHarness h;
    h.ctx().cpu_features = path.features;
    const int64_t stride = 1 + 4 * PHOTO_SIDE, size = stride * PHOTO_SIDE;
    static const Bytes filtered = paeth_filtered_photo();
    for (auto _ : state) {
        std::memcpy(h.block().scanline_buffer, filtered.data(), filtered.size());
        if (runs) {
            for (int64_t y = 0; y < PHOTO_SIDE; y += 8) unfilter_rows(h.ctx(), y * stride, stride, 8);
        } else {
            for (int64_t y = 0; y < PHOTO_SIDE; ++y) unfilter_row(h.ctx(), y * stride, stride);
        }
        benchmark::DoNotOptimize(h.block().scanline_buffer[size - 1]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
    state.SetLabel(std::string(runs ? "unfilter_rows (wavefront), " : "unfilter_row, ") + path.name);
}

void unfilter_paeth_photo_args(benchmark::internal::Benchmark* b) {
    const int64_t paths = static_cast<int64_t>(cpu_paths().size());
    for (int64_t p = 0; p < paths; ++p)
        for (int64_t runs = 0; runs < 2; ++runs) b->Args({runs, p});
}

void unfilter_args(benchmark::internal::Benchmark* b) {
    const int64_t paths = static_cast<int64_t>(cpu_paths().size());
    for (int64_t type = 0; type < 5; ++type)
        for (int64_t p = 0; p < paths; ++p) b->Args({type, p});
}

}  // namespace

BENCHMARK(BM_BlendPixelByPixel)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlendRows)->Apply(blend_args)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unfilter)->Apply(unfilter_args)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnfilterPaethPhoto)->Apply(unfilter_paeth_photo_args)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
