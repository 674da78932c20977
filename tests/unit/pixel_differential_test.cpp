// The module's pixel steps against the straightforward reference implementations.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "frame/frame.h"
#include "inflate/inflate.h"
#include "inflate/reference_inflate.h"
#include "tests/support/cpu_path_cases.h"
#include "tests/support/module_harness.h"
#include "tests/support/reference_pixels.h"

namespace {

// The blend and unfilter forms, one case per instruction-set choice.
class PixelPath : public EveryCpuPath {};

// Every pair of source and destination alpha, with colour values that include the extremes.
TEST(PixelDifferential, BlendOverEveryAlphaPair) {
    ModuleHarness h;
    const uint8_t colours[] = {0, 1, 2, 7, 11, 100, 127, 128, 129, 200, 254, 255};
    for (int sa = 0; sa < 256; ++sa) {
        for (int da = 0; da < 256; ++da) {
            for (size_t k = 0; k < sizeof colours; k += 3) {
                const uint8_t src[4] = {colours[k], colours[(k + 5) % 12], colours[(k + 7) % 12], uint8_t(sa)};
                const uint8_t dst[4] = {colours[(k + 1) % 12], colours[(k + 4) % 12], colours[(k + 11) % 12], uint8_t(da)};
                uint8_t expected[4];
                std::memcpy(expected, dst, 4);
                reference::blend_over(src, expected);
                std::memcpy(h.block().scanline_buffer + 1, src, 4);
                std::memcpy(h.block().canvas, dst, 4);
                ASSERT_EQ(blend_pixel_over(h.ctx(), 1, 0), 0);
                ASSERT_EQ(0, std::memcmp(h.block().canvas, expected, 4))
                    << "src alpha " << sa << " dst alpha " << da << " colour set " << k;
            }
        }
    }
}

TEST(PixelDifferential, BlendOverRandomPixels) {
    ModuleHarness h;
    std::mt19937 rng(99);
    for (int n = 0; n < 2000000; ++n) {
        uint8_t src[4], dst[4], expected[4];
        for (int k = 0; k < 4; ++k) src[k] = static_cast<uint8_t>(rng()), dst[k] = static_cast<uint8_t>(rng());
        std::memcpy(expected, dst, 4);
        reference::blend_over(src, expected);
        std::memcpy(h.block().scanline_buffer + 1, src, 4);
        std::memcpy(h.block().canvas, dst, 4);
        blend_pixel_over(h.ctx(), 1, 0);
        ASSERT_EQ(0, std::memcmp(h.block().canvas, expected, 4)) << n;
    }
}

// Random source alpha drawn so that whole vector steps are transparent, opaque or mixed.
// n bytes of one of four fills: random, only 0 and 255, near 0, near 255 (the extremes where a
// sum or a difference of bytes wraps).
std::vector<uint8_t> filled_bytes(size_t n, int fill, std::mt19937& rng) {
    std::vector<uint8_t> data(n);
    for (auto& b : data) {
        const uint32_t r = rng();
        b = fill == 0 ? static_cast<uint8_t>(r)
            : fill == 1 ? static_cast<uint8_t>(r % 2 == 0 ? 0 : 255)
            : fill == 2 ? static_cast<uint8_t>(r % 3)
                        : static_cast<uint8_t>(255 - r % 3);
    }
    return data;
}

uint8_t alpha_of_kind(std::mt19937& rng, int kind) {
    switch (kind) {
        case 0: return 0;
        case 1: return 255;
        case 2: return static_cast<uint8_t>(rng());
        default: {
            const uint32_t pick = rng() % 4;
            return pick == 0 ? 0 : pick == 1 ? 255 : static_cast<uint8_t>(rng());
        }
    }
}

// Rows of every width from 1 to 40 and some long ones, at every offset modulo 4 pixels, each
// through every path against the reference pixel by pixel: the steps of 4 and 8 pixels, their
// shortcuts when a whole step is transparent or opaque, and the tails.
TEST_P(PixelPath, BlendRowsEveryWidth) {
    const CpuPath& path = GetParam();
    std::mt19937 rng(12);
    std::vector<int64_t> widths;
    for (int64_t w = 1; w <= 40; ++w) widths.push_back(w);
    for (int64_t w : {127, 509, 2048}) widths.push_back(w);
    ModuleHarness h;
    for (int64_t width : widths) {
        for (int64_t shift = 0; shift < 4; ++shift) {
            for (int run = 0; run < 6; ++run) {
                // Runs of 8 pixels share a kind of alpha, so whole steps qualify for shortcuts.
                const int64_t src = 1 + 4 * shift, dst = 4 * (2 * shift + 1);
                Bytes s(static_cast<size_t>(4 * width)), d(s.size());
                for (int64_t i = 0; i < width; ++i) {
                    const int kind = static_cast<int>((static_cast<uint64_t>(i) / 8 + static_cast<uint64_t>(run)) % 4);
                    for (int k = 0; k < 3; ++k) {
                        s[4 * i + k] = static_cast<uint8_t>(rng());
                        d[4 * i + k] = static_cast<uint8_t>(rng());
                    }
                    s[4 * i + 3] = alpha_of_kind(rng, run == 5 ? 3 : kind);
                    d[4 * i + 3] = run == 4 ? 0 : static_cast<uint8_t>(rng() % 3 == 0 ? 255 : rng());
                }
                Bytes expected = d;
                for (int64_t i = 0; i < width; ++i) reference::blend_over(&s[4 * i], &expected[4 * i]);
                choose_kernels(h.ctx(), path.features);
                std::memcpy(h.block().scanline_buffer + src, s.data(), s.size());
                std::memcpy(h.block().canvas + dst, d.data(), d.size());
                ASSERT_EQ(blend_row_over(h.ctx(), src, dst, width), 0);
                ASSERT_EQ(0, std::memcmp(h.block().canvas + dst, expected.data(), expected.size()))
                    << path.name << " width " << width << " shift " << shift << " run " << run;
            }
        }
    }
}

// Every pair of source and destination alpha with several colours, 8 pixels at a time through
// each path (one vector step of AVX2, two of SSE2).
TEST_P(PixelPath, BlendRowsEveryAlphaPair) {
    const CpuPath& path = GetParam();
    ModuleHarness h;
    const uint8_t colours[] = {0, 1, 2, 7, 11, 100, 127, 128, 129, 200, 254, 255};
    choose_kernels(h.ctx(), path.features);
    for (int sa = 0; sa < 256; ++sa) {
        for (int da0 = 0; da0 < 256; da0 += 8) {
            uint8_t s[32], d[32], expected[32];
            for (int i = 0; i < 8; ++i) {
                const int k = (i * 5 + sa) % 12;
                const uint8_t sp[4] = {colours[k], colours[(k + 5) % 12], colours[(k + 7) % 12], uint8_t(sa)};
                const uint8_t dp[4] = {colours[(k + 1) % 12], colours[(k + 4) % 12], colours[(k + 11) % 12],
                                       uint8_t(da0 + i)};
                std::memcpy(s + 4 * i, sp, 4);
                std::memcpy(d + 4 * i, dp, 4);
            }
            std::memcpy(expected, d, 32);
            for (int i = 0; i < 8; ++i) reference::blend_over(s + 4 * i, expected + 4 * i);
            std::memcpy(h.block().scanline_buffer + 1, s, 32);
            std::memcpy(h.block().canvas, d, 32);
            ASSERT_EQ(blend_row_over(h.ctx(), 1, 0, 8), 0);
            ASSERT_EQ(0, std::memcmp(h.block().canvas, expected, 32))
                << path.name << " src alpha " << sa << " dst alphas from " << da0;
        }
    }
}

// A row that does not lie wholly inside its area traps before any pixel is blended.
TEST_P(PixelPath, BlendRowOutsideTheAreasTraps) {
    const CpuPath& path = GetParam();
    ModuleHarness h;
    choose_kernels(h.ctx(), path.features);
    EXPECT_THROW(blend_row_over(h.ctx(), SCANLINE_AREA_SIZE - 7, 0, 2), ModuleTrap) << path.name;
    EXPECT_THROW(blend_row_over(h.ctx(), 1, CANVAS_AREA_SIZE - 4, 2), ModuleTrap) << path.name;
    EXPECT_THROW(blend_row_over(h.ctx(), -4, 0, 1), ModuleTrap) << path.name;
    EXPECT_EQ(blend_row_over(h.ctx(), SCANLINE_AREA_SIZE - 8, CANVAS_AREA_SIZE - 8, 2), 0) << path.name;
}

TEST(PixelDifferential, PaethEveryNeighbourTriple) {
    for (int64_t a = 0; a < 256; ++a)
        for (int64_t b = 0; b < 256; ++b)
            for (int64_t c = 0; c < 256; ++c)
                if (paeth_predictor(a, b, c) != reference::paeth(a, b, c)) FAIL() << a << "," << b << "," << c;
}

// Frames of every width from 1 to 40 and some long ones, every filter type in every row
// position (also the first row), random bytes and bytes of 0 and 255 (the carries of Sub and
// Average, Paeth's ties), through every path against the reference.
TEST_P(PixelPath, UnfilterRowsOfEveryType) {
    const CpuPath& path = GetParam();
    std::mt19937 rng(3);
    std::vector<int64_t> widths;
    for (int64_t w = 1; w <= 40; ++w) widths.push_back(w);
    for (int64_t w : {64, 301, 2048}) widths.push_back(w);
    ModuleHarness h;
    for (int64_t width : widths) {
        const int64_t stride = 1 + 4 * width, rows = 11;
        for (int fill = 0; fill < 4; ++fill) {
            std::vector<uint8_t> data = filled_bytes(static_cast<size_t>(stride * rows), fill, rng);
            for (int first_type = 0; first_type < 5; ++first_type) {
                for (int64_t r = 0; r < rows; ++r)
                    data[static_cast<size_t>(r * stride)] = static_cast<uint8_t>(r == 0 ? first_type : (r + first_type) % 5);
                std::vector<uint8_t> expected = data;
                for (int64_t r = 0; r < rows; ++r) reference::unfilter_row(expected.data(), r * stride, stride);
                choose_kernels(h.ctx(), path.features);
                std::memcpy(h.block().scanline_buffer, data.data(), data.size());
                for (int64_t r = 0; r < rows; ++r) ASSERT_EQ(unfilter_row(h.ctx(), r * stride, stride), 0);
                ASSERT_EQ(0, std::memcmp(h.block().scanline_buffer, expected.data(), expected.size()))
                    << path.name << " width " << width << " fill " << fill << " first row type " << first_type;
            }
        }
    }
}

// Filter types of a frame's rows: runs of Paeth of every length, broken by each other type,
// with and without a Paeth first row (which has no row above and is Sub in disguise).
std::vector<uint8_t> row_types(int pattern, int64_t rows, std::mt19937& rng) {
    std::vector<uint8_t> types(static_cast<size_t>(rows));
    for (int64_t r = 0; r < rows; ++r) {
        uint8_t t = 4;
        switch (pattern) {
            case 0: break;                                                  // all Paeth
            case 1: t = r == 0 ? 0 : 4; break;                              // all Paeth below a None row
            case 2: t = r % 3 == 2 ? static_cast<uint8_t>(r % 4) : 4; break;  // runs of 2 broken by 0..3
            case 3: t = r % 5 == 3 ? static_cast<uint8_t>(1 + r % 3) : 4; break;  // runs of 4 and 3
            case 4: t = r % 2 == 0 ? 4 : 2; break;                         // single Paeth rows
            default: t = rng() % 3 == 0 ? static_cast<uint8_t>(rng() % 4) : 4; break;
        }
        types[static_cast<size_t>(r)] = t;
    }
    return types;
}
constexpr int ROW_TYPE_PATTERNS = 8;  // 5..7 random

// Frames of several widths (below, at and above the wavefront's lag and the vector steps) and
// heights 1..9, unfiltered by unfilter_rows in blocks of several sizes (the whole frame, the
// compositor's 8, 3, 1: blocks that start mid-run and on a row above that is not Paeth)
// through every path, against the reference row by row.
TEST_P(PixelPath, UnfilterRunsOfRows) {
    const CpuPath& path = GetParam();
    std::mt19937 rng(21);
    ModuleHarness h;
    const int64_t widths[] = {1, 2, 3, 4, 5, 7, 8, 15, 16, 17, 31, 33, 64, 300};
    for (int64_t width : widths) {
        const int64_t stride = 1 + 4 * width;
        for (int64_t rows = 1; rows <= 9; ++rows) {
            for (int pattern = 0; pattern < ROW_TYPE_PATTERNS; ++pattern) {
                const std::vector<uint8_t> types = row_types(pattern, rows, rng);
                for (int fill = 0; fill < 4; ++fill) {
                    std::vector<uint8_t> data = filled_bytes(static_cast<size_t>(stride * rows), fill, rng);
                    for (int64_t r = 0; r < rows; ++r) data[static_cast<size_t>(r * stride)] = types[static_cast<size_t>(r)];
                    std::vector<uint8_t> expected = data;
                    for (int64_t r = 0; r < rows; ++r) reference::unfilter_row(expected.data(), r * stride, stride);
                    choose_kernels(h.ctx(), path.features);
                    for (int64_t block : {rows, int64_t{8}, int64_t{3}, int64_t{1}}) {
                        std::memcpy(h.block().scanline_buffer, data.data(), data.size());
                        for (int64_t r = 0; r < rows; r += block)
                            ASSERT_EQ(unfilter_rows(h.ctx(), r * stride, stride, std::min(block, rows - r)), 0);
                        ASSERT_EQ(0, std::memcmp(h.block().scanline_buffer, expected.data(), expected.size()))
                            << path.name << " width " << width << " rows " << rows << " types pattern " << pattern
                            << " fill " << fill << " block " << block;
                    }
                }
            }
        }
    }
}

// Rows that do not lie wholly inside the scanline area, or no rows at all, trap before any
// byte is rewritten; the last rows of the area are allowed.
TEST_P(PixelPath, UnfilterRowsOutsideTheAreaTraps) {
    const CpuPath& path = GetParam();
    const int64_t stride = 1 + 4 * 16;
    ModuleHarness h;
    choose_kernels(h.ctx(), path.features);
    const int64_t last = SCANLINE_AREA_SIZE - 4 * stride;
    for (int64_t r = 0; r < 4; ++r) h.block().scanline_buffer[last + r * stride] = 4;
    EXPECT_THROW(unfilter_rows(h.ctx(), last + 1, stride, 4), ModuleTrap) << path.name;
    EXPECT_THROW(unfilter_rows(h.ctx(), last, stride, 5), ModuleTrap) << path.name;
    EXPECT_THROW(unfilter_rows(h.ctx(), stride - 2, stride, 1), ModuleTrap) << path.name;  // no whole row above
    EXPECT_THROW(unfilter_rows(h.ctx(), 0, stride, 0), ModuleTrap) << path.name;
    EXPECT_THROW(unfilter_rows(h.ctx(), 0, 1 + 4 * 16 + 2, 1), ModuleTrap) << path.name;  // not whole pixels
    EXPECT_EQ(unfilter_rows(h.ctx(), last, stride, 4), 0) << path.name;
}

TEST(PixelDifferential, Adler32OfLongAndExtremeOutputs) {
    std::mt19937 rng(8);
    for (int64_t n : {int64_t{0}, int64_t{1}, int64_t{5551}, int64_t{5552}, int64_t{5553}, int64_t{100000},
                      SCANLINE_AREA_SIZE}) {
        for (int fill : {-1, 255}) {
            ModuleHarness h;
            for (int64_t i = 0; i < n; ++i)
                h.block().scanline_buffer[i] = fill < 0 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(fill);
            h.block().out_pos = n;
            const uint32_t a = reference::adler32(h.block().scanline_buffer, n);
            for (int k = 0; k < 4; ++k) h.block().zlib_buffer[100 + k] = static_cast<uint8_t>(a >> (24 - 8 * k));
            EXPECT_EQ(verify_adler32(h.ctx(), 100), 0) << n << " fill " << fill;
            h.block().zlib_buffer[103] ^= 1;
            EXPECT_EQ(verify_adler32(h.ctx(), 100), 64) << n;
        }
    }
}

INSTANTIATE_EVERY_CPU_PATH(PixelPath);

}  // namespace
