// The main flow's order of rejections, through module_main on the host library.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/support/apng_writer.h"
#include "tests/support/cpu_path_cases.h"
#include "tests/support/module_harness.h"
#include "tests/support/reference_pixels.h"

namespace {

// Whole requests, one case per instruction-set choice.
class MainFlowPath : public EveryCpuPath {};

Bytes one_pixel_animation(const Bytes& zdata) {
    FctlFields f;
    return png_file({ihdr_chunk(1, 1), actl_chunk(1), fctl_chunk(f), chunk("IDAT", zdata), iend_chunk()});
}

TEST(MainFlow, RejectionsInTheirOrder) {
    const Bytes good = one_pixel_animation(image_data(1, 1, {1, 2, 3, 4}));
    const Bytes corrupt_frame = one_pixel_animation({0x78, 0x9C, 0xFF, 0xFF, 0, 0, 0, 0});
    const Bytes still = png_file({ihdr_chunk(1, 1), chunk("IDAT", image_data(1, 1, {1, 2, 3, 4})), iend_chunk()});
    Bytes no_time = request(good, 0.0, 0, 0);

    struct Case {
        const char* name;
        Bytes req;
        Reason reason;
    } cases[] = {
        {"time_count 0", no_time, Reason::time_count_not_one},
        {"image_length 0", request({}, 0.0), Reason::png_too_short},
        {"still PNG", request(still, 0.0), Reason::no_frames},
        {"NaN time before any frame is decoded", request(corrupt_frame, std::nan("")), Reason::time_not_finite},
        {"infinite time", request(corrupt_frame, INFINITY), Reason::time_not_finite},
        {"corrupt frame data", request(corrupt_frame, 0.0), Reason::block_type},
        {"next change not finite", request(corrupt_frame, 1e308), Reason::next_change_not_finite},
    };
    for (const Case& k : cases) {
        ModuleHarness h;
        EXPECT_EQ(h.run_main(k.req), 64) << k.name;
        EXPECT_EQ(h.reason(), k.reason) << k.name;
        EXPECT_TRUE(h.output().empty()) << k.name;
    }
    ModuleHarness h;
    EXPECT_EQ(h.run_main(request(good, 0.0)), 0);
    EXPECT_EQ(h.output().size(), 36u);
}

TEST(MainFlow, LoopLimitIsPassedOn) {
    const Bytes good = one_pixel_animation(image_data(1, 1, {1, 2, 3, 4}));
    for (uint32_t limit : {0u, 1u, 3u}) {
        ModuleHarness h;
        ASSERT_EQ(h.run_main(request(good, 0.25, limit)), 0);
        const Bytes out = h.output();
        EXPECT_EQ(out[20], limit == 0 || limit == 3 ? 1 : 0) << limit;
    }
}

// Whole requests on every instruction-set path give the same response, byte for byte, and it
// is the picture of the reference pixel steps: an odd-sized canvas (tails of every vector
// step), frames with every filter type row by row, OVER with alphas in runs of 0 and 255 and
// in between, and each disposal before the target frame.
TEST_P(MainFlowPath, GivesTheReferencePicture) {
    const CpuPath& path = GetParam();
    constexpr uint32_t W = 45, H = 21;
    struct Frame {
        uint32_t w, h, x, y;
        uint8_t dispose, blend;
    };
    const Frame frames[] = {{W, H, 0, 0, 0, 0}, {37, 9, 3, 2, 0, 1}, {13, 20, 30, 1, 1, 1}, {44, 5, 1, 16, 2, 1},
                            {9, 9, 0, 0, 0, 0},  {45, 21, 0, 0, 0, 1}, {31, 17, 7, 3, 2, 1}};
    const uint32_t n = sizeof frames / sizeof frames[0];
    std::mt19937 rng(21);
    std::vector<Bytes> chunks = {ihdr_chunk(W, H), actl_chunk(n)};
    std::vector<Bytes> filtered;
    uint32_t sequence = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const Frame& f = frames[i];
        Bytes rows;
        for (uint32_t y = 0; y < f.h; ++y) {
            rows.push_back(static_cast<uint8_t>((y + i) % 5));
            for (uint32_t x = 0; x < f.w; ++x) {
                for (int k = 0; k < 3; ++k) rows.push_back(static_cast<uint8_t>(rng()));
                const uint32_t run = (x / 8 + y + i) % 4;  // the filtered alpha byte, before unfiltering
                rows.push_back(run == 0 ? 0 : run == 1 ? 255 : static_cast<uint8_t>(rng()));
            }
        }
        filtered.push_back(rows);
        FctlFields fc;
        fc.sequence = sequence++, fc.width = f.w, fc.height = f.h, fc.x = f.x, fc.y = f.y;
        fc.dispose = f.dispose, fc.blend = f.blend;
        chunks.push_back(fctl_chunk(fc));
        if (i == 0) chunks.push_back(chunk("IDAT", zlib_compress(rows, 6)));
        else chunks.push_back(fdat_chunk(sequence++, zlib_compress(rows, 6)));
    }
    chunks.push_back(iend_chunk());
    const Bytes png = png_file(chunks);

    // The reference picture of the last frame: frames before it drawn, cleared or skipped by
    // their disposal, the last one drawn.
    Bytes canvas(size_t{4} * W * H, 0);
    for (uint32_t i = 0; i < n; ++i) {
        const Frame& f = frames[i];
        const int64_t stride = 1 + 4 * int64_t{f.w};
        Bytes rows = filtered[i];
        for (int64_t r = 0; r < f.h; ++r) reference::unfilter_row(rows.data(), r * stride, stride);
        const bool target = i == n - 1;
        if (!target && f.dispose == 2) continue;
        for (uint32_t y = 0; y < f.h; ++y)
            for (uint32_t x = 0; x < f.w; ++x) {
                uint8_t* d = &canvas[4 * (size_t{f.y + y} * W + f.x + x)];
                const uint8_t* s = &rows[static_cast<size_t>(y * stride + 1 + 4 * x)];
                if (!target && f.dispose == 1) std::memset(d, 0, 4);
                else if (f.blend == 0) std::memcpy(d, s, 4);
                else reference::blend_over(s, d);
            }
    }

    const Bytes req = request(png, 1e6, 1);  // after the last loop: the last frame
    ModuleHarness h;
    h.ctx().cpu_features_allowed = path.features;
    ASSERT_EQ(h.run_main(req), 0) << path.name << " " << reason_name(h.reason());
    const Bytes out = h.output();
    ASSERT_EQ(out.size(), 32 + canvas.size());
    EXPECT_EQ(0, std::memcmp(out.data() + 32, canvas.data(), canvas.size())) << path.name;
    EXPECT_EQ(h.ctx().kernels.sets, path.features & detect_cpu_features()) << path.name;
}

INSTANTIATE_EVERY_CPU_PATH(MainFlowPath);

}  // namespace
