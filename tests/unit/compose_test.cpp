// Compositing: the float32 "over" blend, the fast paths, and the frame validation and
// disposal rules on a small canvas.
#include <gtest/gtest.h>

#include <array>

#include "frame/frame.h"
#include "tests/support/module_harness.h"

namespace {

using Pixel = std::array<uint8_t, 4>;

// Offsets 1 and 8 are byte positions: the source follows the filter byte of the first row, and the
// destination is the third canvas pixel. Both pixels are rewritten on each call, so a loop can
// reuse one harness without results carrying over.
Pixel blend(ModuleHarness& h, Pixel src, Pixel dst) {
    std::memcpy(h.block().scanline_buffer + 1, src.data(), 4);
    std::memcpy(h.block().canvas + 8, dst.data(), 4);
    EXPECT_EQ(blend_pixel_over(h.ctx(), 1, 8), 0);
    Pixel out;
    std::memcpy(out.data(), h.block().canvas + 8, 4);
    return out;
}
Pixel blend(Pixel src, Pixel dst) {
    ModuleHarness h;
    return blend(h, src, dst);
}

// Channels are rounded down, not to nearest. In the fourth row the alpha is 2 * 100/255 -
// (100/255)^2, about 0.6305, and times 255 that is 160.8, stored as 160. In the second row 11
// becomes 10, because multiplying by the alpha and dividing by it again lands just below 11.
TEST(BlendOver, Examples) {
    struct Case {
        Pixel src, dst, expected;
    } cases[] = {
        {{255, 0, 0, 128}, {0, 0, 255, 255}, {128, 0, 127, 254}},
        {{11, 11, 11, 3}, {0, 0, 0, 0}, {10, 10, 10, 3}},
        {{200, 100, 50, 128}, {0, 0, 0, 0}, {200, 100, 50, 128}},
        {{100, 100, 100, 100}, {100, 100, 100, 100}, {100, 100, 100, 160}},
        {{1, 2, 3, 0}, {9, 8, 7, 6}, {9, 8, 7, 6}},            // alpha 0 keeps everything
        {{1, 2, 3, 255}, {9, 8, 7, 6}, {1, 2, 3, 255}},        // alpha 255 replaces
        {{1, 2, 3, 255}, {0, 0, 0, 0}, {1, 2, 3, 255}},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(blend(k.src, k.dst), k.expected)
            << int(k.src[0]) << "," << int(k.src[1]) << "," << int(k.src[2]) << "," << int(k.src[3]);
    }
}

// Over an opaque pixel the result alpha is (1 + sa) - sa in float32, which is not always 1. For
// the alphas singled out here, 1 + sa falls halfway between two floats and rounds down, leaving 1
// - 2^-24, which is stored as 254. A blend with a different order of operations or wider
// arithmetic would fail this test.
TEST(BlendOver, ResultAlphaOverOpaque) {
    ModuleHarness h;
    for (int a = 1; a < 255; ++a) {
        const Pixel out = blend(h, {50, 60, 70, static_cast<uint8_t>(a)}, {0, 0, 0, 255});
        // 128 and 132 give 254, but 130 gives 255, because there the halfway case rounds up.
        const int expected = (a >= 128 && a <= 252 && a % 4 == 0) ? 254 : 255;
        EXPECT_EQ(out[3], expected) << "source alpha " << a;
    }
}

// With a transparent destination the result alpha is the source alpha, unchanged. Each colour is
// multiplied by that alpha and divided by it again, and the two roundings can leave it just under
// its value, so one less is accepted.
TEST(BlendOver, SourceAlphaKeptOverTransparent) {
    ModuleHarness h;
    for (int a = 1; a < 255; ++a) {
        const Pixel out = blend(h, {200, 100, 50, static_cast<uint8_t>(a)}, {0, 0, 0, 0});
        EXPECT_EQ(out[3], a);
        for (int k = 0; k < 3; ++k) {
            const int src = k == 0 ? 200 : k == 1 ? 100 : 50;
            EXPECT_TRUE(out[k] == src || out[k] == src - 1) << "alpha " << a << " channel " << k;
        }
    }
}

TEST(UnitToByte, FloorOfTimes255) {
    ModuleHarness h;
    EXPECT_EQ(unit_to_byte(h.ctx(), 0.0f), 0);
    EXPECT_EQ(unit_to_byte(h.ctx(), 1.0f), 255);
    EXPECT_EQ(unit_to_byte(h.ctx(), 0.5f), 127);  // 127.5 truncates
    // The largest float below 1 must not be rounded up to 255.
    EXPECT_EQ(unit_to_byte(h.ctx(), 0.99999994f), 254);
}

// A 4 x 3 canvas filled with a marker, and frames placed on it through compose_frame.
struct CanvasFixture {
    ModuleHarness h;
    static constexpr int W = 4, H = 3;
    // The canvas size has to be in the block before compose_frame runs, because the call passes
    // only the frame's own region and size.
    CanvasFixture() {
        h.block().canvas_width = W;
        h.block().canvas_height = H;
        for (int i = 0; i < W * H; ++i) set_canvas(i % W, i / W, {9, 9, 9, 255});
    }
    // Pixels are stored row by row without padding, so (3, 2) starts at byte 4 * (2 * 4 + 3) = 44.
    void set_canvas(int x, int y, Pixel p) { std::memcpy(h.block().canvas + 4 * (y * W + x), p.data(), 4); }
    Pixel canvas(int x, int y) {
        Pixel p;
        std::memcpy(p.data(), h.block().canvas + 4 * (y * W + x), 4);
        return p;
    }
    // Frame rows of unfiltered pixels.
    int64_t frame(int64_t w, int64_t hgt, Pixel px, int64_t x, int64_t y, int64_t blend, int64_t dispose,
                  int64_t distance, uint8_t filter = 0) {
        // Each row is one filter byte and then 4 bytes per pixel, so a width of 2 gives 9 bytes.
        const int64_t stride = 1 + 4 * w;
        for (int64_t r = 0; r < hgt; ++r) {
            h.block().scanline_buffer[r * stride] = filter;
            for (int64_t i = 0; i < w; ++i) std::memcpy(h.block().scanline_buffer + r * stride + 1 + 4 * i, px.data(), 4);
        }
        // The size passed on matches the rows exactly, so frames built here always meet the size
        // check.
        return compose_frame(h.ctx(), stride * hgt, x, y, w, hgt, blend, dispose, distance);
    }
};

// Distance 0 is the frame being asked for, and there the disposal has no effect. For a frame
// before it, disposal 0 leaves the blended pixels, 1 clears the region to transparent black and 2
// leaves the canvas as it was.
TEST(ComposeFrame, DisposalAndBlendTable) {
    const Pixel marker = {9, 9, 9, 255};
    const Pixel half_red = {255, 0, 0, 128};
    const Pixel over_marker = {132, 4, 4, 254};  // (255,0,0,128) over (9,9,9,255)
    struct Case {
        const char* name;
        int64_t blend, dispose, distance;
        Pixel inside;  // the region at (1,1)-(2,1) afterwards
    } cases[] = {
        {"target, SOURCE, dispose 0", 0, 0, 0, half_red},
        {"target, SOURCE, dispose 1", 0, 1, 0, half_red},
        {"target, SOURCE, dispose 2", 0, 2, 0, half_red},
        {"target, OVER, dispose 0", 1, 0, 0, over_marker},
        {"target, OVER, dispose 1", 1, 1, 0, over_marker},
        {"target, OVER, dispose 2", 1, 2, 0, over_marker},
        {"before, SOURCE, dispose 0", 0, 0, 3, half_red},
        {"before, OVER, dispose 0", 1, 0, 1, over_marker},
        {"before, SOURCE, dispose 1", 0, 1, 1, {0, 0, 0, 0}},
        {"before, OVER, dispose 1", 1, 1, 2, {0, 0, 0, 0}},
        {"before, SOURCE, dispose 2", 0, 2, 1, marker},
        {"before, OVER, dispose 2", 1, 2, 5, marker},
    };
    for (const Case& k : cases) {
        CanvasFixture f;
        ASSERT_EQ(f.frame(2, 1, half_red, 1, 1, k.blend, k.dispose, k.distance), 0) << k.name;
        for (int y = 0; y < CanvasFixture::H; ++y)
            for (int x = 0; x < CanvasFixture::W; ++x) {
                // Every canvas pixel is checked, so a write or clear outside the 2 x 1 region
                // fails too.
                const bool inside = y == 1 && (x == 1 || x == 2);
                EXPECT_EQ(f.canvas(x, y), inside ? k.inside : marker) << k.name << " at " << x << "," << y;
            }
    }
    // The OVER value used above, checked on its own.
    EXPECT_EQ(blend(half_red, marker), over_marker);
}

// SOURCE replaces all four bytes, even at alpha 0, where OVER would have kept the canvas pixel.
TEST(ComposeFrame, SourceWritesTransparentPixelsToo) {
    CanvasFixture f;
    ASSERT_EQ(f.frame(4, 3, {1, 2, 3, 0}, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(f.canvas(3, 2), (Pixel{1, 2, 3, 0}));
}

// Each rejected row breaks a single rule, so the recorded reason is unambiguous. The region must
// end within the 4 x 3 canvas: 2 + 2 = 4 and 1 + 2 = 3 just fit, while 3 + 2 = 5 is one column too
// many.
TEST(ComposeFrame, Validation) {
    struct Case {
        const char* name;
        int64_t size_delta, x, y, w, hgt, blend, dispose, distance;
        Reason reason;
    } cases[] = {
        {"touching right and bottom edges", 0, 2, 1, 2, 2, 0, 0, 0, Reason::none},
        {"one column too many", 0, 3, 0, 2, 1, 0, 0, 0, Reason::compose_region},
        {"one row too many", 0, 0, 2, 1, 2, 0, 0, 0, Reason::compose_region},
        {"width 0", 0, 0, 0, 0, 1, 0, 0, 0, Reason::compose_region},
        {"negative offset", 0, -1, 0, 1, 1, 0, 0, 0, Reason::compose_offsets},
        {"blend 2", 0, 0, 0, 1, 1, 2, 0, 0, Reason::compose_ops},
        {"dispose 3", 0, 0, 0, 1, 1, 0, 3, 0, Reason::compose_ops},
        {"negative distance", 0, 0, 0, 1, 1, 0, 0, -1, Reason::compose_ops},
        {"inflated size one more", 1, 0, 0, 1, 1, 0, 0, 0, Reason::compose_size},
        {"inflated size one less", -1, 0, 0, 1, 1, 0, 0, 0, Reason::compose_size},
    };
    for (const Case& k : cases) {
        CanvasFixture f;
        const int64_t stride = 1 + 4 * k.w;
        // Calls compose_frame directly, because the fixture's frame() cannot pass a size that
        // disagrees with the rows.
        const int64_t r = compose_frame(f.h.ctx(), stride * k.hgt + k.size_delta, k.x, k.y, k.w, k.hgt, k.blend,
                                        k.dispose, k.distance);
        EXPECT_EQ(r, k.reason == Reason::none ? 0 : 64) << k.name;
        EXPECT_EQ(f.h.reason(), k.reason) << k.name;
    }
}

// With disposal 0 the two good rows would be drawn, so an untouched canvas shows that all filter
// bytes are checked before the first write.
TEST(ComposeFrame, FilterTypeCheckedEvenWhenNotDrawn) {
    for (int64_t dispose : {0, 1, 2}) {
        CanvasFixture f;
        // Last row of three has filter 5; a frame before the target, whatever its disposal.
        for (int r = 0; r < 3; ++r) f.h.block().scanline_buffer[r * 17] = r == 2 ? 5 : 0;
        // Three rows of 1 + 4 * 4 = 17 bytes make 51.
        EXPECT_EQ(compose_frame(f.h.ctx(), 51, 0, 0, 4, 3, 0, dispose, 1), 64);
        EXPECT_EQ(f.h.reason(), Reason::filter_type);
        EXPECT_EQ(f.canvas(0, 0), (Pixel{9, 9, 9, 255})) << "canvas untouched";
    }
}

TEST(ComposeFrame, DisposeBackgroundNeverUnfilters) {
    CanvasFixture f;
    // Rows with filter 1 (Sub): unfiltering would change the buffer; clearing must not.
    ASSERT_EQ(f.frame(2, 2, {10, 10, 10, 10}, 0, 0, 0, 1, 1, 1), 0);
    // This is the first byte of the second pixel. Sub would have added the pixel to its left and
    // made it 10 + 10 = 20.
    EXPECT_EQ(f.h.block().scanline_buffer[1 + 4], 10);
    EXPECT_EQ(f.canvas(1, 1), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(f.canvas(2, 1), (Pixel{9, 9, 9, 255}));
}

}  // namespace
