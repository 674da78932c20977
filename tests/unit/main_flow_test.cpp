// The main flow's order of rejections, through module_main on the host library.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/apng_writer.h"
#include "tests/support/module_harness.h"

namespace {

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

}  // namespace
