// Scanline unfiltering, in place, with the neighbour rules of the first row and first pixel.
#include <gtest/gtest.h>

#include "frame/frame.h"
#include "tests/support/module_harness.h"

namespace {

// Runs unfilter_row over the given rows (each 1 + 4 * width bytes) and returns the buffer.
Bytes unfilter(const std::vector<Bytes>& rows) {
    ModuleHarness h;
    Bytes all;
    for (const Bytes& r : rows) all.insert(all.end(), r.begin(), r.end());
    // Rows lie back to back with no gap, so row r starts at r * stride and the row above it ends
    // just before that.
    std::memcpy(h.block().scanline_buffer, all.data(), all.size());
    // Taken from the first row alone, so all rows of a case must have the same length: 9 bytes for
    // two pixels, 5 for one.
    const int64_t stride = static_cast<int64_t>(rows[0].size());
    // Top to bottom, because Up, Average and Paeth need the row above in its unfiltered form.
    for (size_t r = 0; r < rows.size(); ++r)
        EXPECT_EQ(unfilter_row(h.ctx(), static_cast<int64_t>(r) * stride, stride), 0);
    // The filter type bytes are returned as well, so each expected row still begins with its own
    // type.
    return Bytes(h.block().scanline_buffer, h.block().scanline_buffer + all.size());
}

// Below 51, 0 the Average row of zeros gives 51 / 2 = 25 in its first pixel, then (25 + 0) / 2 =
// 12 in the second. The 255 case needs a sum wider than a byte: 1 + (255 + 255) / 2 = 256 wraps to
// 0, while a sum cut to eight bits would give 1 + 127 = 128.
TEST(Unfilter, Cases) {
    struct Case {
        const char* name;
        std::vector<Bytes> rows;
        Bytes expected;
    } cases[] = {
        {"None is left as inflated", {{0, 200, 1, 2, 3, 4, 5, 6, 7}}, {0, 200, 1, 2, 3, 4, 5, 6, 7}},
        {"first row: Up leaves data unchanged", {{2, 9, 8, 7, 6, 5, 4, 3, 2}}, {2, 9, 8, 7, 6, 5, 4, 3, 2}},
        {"first row: Average adds half the left byte", {{3, 10, 20, 30, 41, 1, 1, 1, 1}},
         {3, 10, 20, 30, 41, 6, 11, 16, 21}},
        {"first row: Paeth behaves like Sub", {{4, 10, 20, 30, 40, 1, 2, 3, 4}}, {4, 10, 20, 30, 40, 11, 22, 33, 44}},
        {"Sub wraps modulo 256", {{1, 200, 0, 0, 0, 100, 0, 0, 0}}, {1, 200, 0, 0, 0, 44, 0, 0, 0}},
        {"first pixel below the first row: Sub adds nothing, Paeth gives up, Average b/2",
         {{0, 50, 60, 70, 80, 1, 1, 1, 1}, {1, 5, 5, 5, 5, 0, 0, 0, 0}},
         {0, 50, 60, 70, 80, 1, 1, 1, 1, 1, 5, 5, 5, 5, 5, 5, 5, 5}},
        {"Paeth first pixel of a later row yields up",
         {{0, 50, 60, 70, 80, 1, 1, 1, 1}, {4, 1, 1, 1, 1, 0, 0, 0, 0}},
         {0, 50, 60, 70, 80, 1, 1, 1, 1, 4, 51, 61, 71, 81, 1, 1, 1, 1}},  // then b again: pb = 1
        {"Average first pixel of a later row adds b/2",
         {{0, 51, 61, 71, 81, 0, 0, 0, 0}, {3, 0, 0, 0, 0, 0, 0, 0, 0}},
         {0, 51, 61, 71, 81, 0, 0, 0, 0, 3, 25, 30, 35, 40, 12, 15, 17, 20}},
        {"Average of 255 and 255 adds 255",
         {{0, 255, 255, 255, 255, 255, 255, 255, 255}, {3, 128, 128, 128, 128, 1, 0, 0, 0}},
         {0, 255, 255, 255, 255, 255, 255, 255, 255, 3, 255, 255, 255, 255, 0, 255, 255, 255}},
        {"Up in a later row", {{0, 1, 2, 3, 4, 5, 6, 7, 8}, {2, 1, 1, 1, 1, 255, 255, 255, 255}},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 2, 2, 3, 4, 5, 4, 5, 6, 7}},
        {"one pixel wide: a and c always 0", {{0, 10, 20, 30, 40}, {4, 1, 1, 1, 1}}, {0, 10, 20, 30, 40, 4, 11, 21, 31, 41}},
    };
    for (const Case& k : cases) EXPECT_EQ(unfilter(k.rows), k.expected) << k.name;
}

TEST(Paeth, TieBreaks) {
    struct Case {
        int64_t a, b, c, expected;
        const char* why;
    } cases[] = {
        {7, 7, 7, 7, "a = b = c: a"},
        {10, 10, 0, 10, "pa = pb = 10 < pc = 20: a"},
        {5, 0, 10, 0, "pb = pc = 5 < pa = 10: b"},
        {0, 10, 0, 10, "pb = 0 smallest: b"},
        {10, 20, 15, 15, "pc = 5 smallest: c"},
        {200, 100, 50, 200, "p = 250, nearest a"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(paeth_predictor(k.a, k.b, k.c), k.expected) << k.why;
        // The PNG specification's own formulation agrees.
        const int64_t p = k.a + k.b - k.c;
        // Signed arithmetic is required, since p can be negative: a = 5, b = 0, c = 10 gives p =
        // -5.
        const int64_t pa = std::abs(p - k.a), pb = std::abs(p - k.b), pc = std::abs(p - k.c);
        // The <= comparisons settle ties in the order a, b, c. Checking the table against this
        // formula also catches a mistyped expected value.
        EXPECT_EQ(k.expected, (pa <= pb && pa <= pc) ? k.a : (pb <= pc ? k.b : k.c)) << k.why;
    }
}

}  // namespace
