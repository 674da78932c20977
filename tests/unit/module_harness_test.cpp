// The test harness itself: each harness's host calls reach its own streams, also while another
// harness is alive (tests that run two decoders side by side depend on it).
#include <gtest/gtest.h>

#include "tests/support/apng_writer.h"
#include "tests/support/module_harness.h"

namespace {

Bytes one_pixel_request(uint8_t red) {
    FctlFields f;
    const Bytes png = png_file({ihdr_chunk(1, 1), actl_chunk(1), fctl_chunk(f),
                                chunk("IDAT", image_data(1, 1, {red, 2, 3, 4})), iend_chunk()});
    return request(png, 0.0);
}

TEST(ModuleHarness, EachHarnessReadsAndWritesItsOwnStreams) {
    ModuleHarness first;
    ModuleHarness second;
    second.set_input(one_pixel_request(200));  // left unread: must not reach the first harness
    ASSERT_EQ(first.run_main(one_pixel_request(10)), 0);
    ASSERT_EQ(first.output().size(), 36u);
    EXPECT_EQ(first.output()[32], 10);
    EXPECT_TRUE(second.output().empty());

    ASSERT_EQ(second.run_main(one_pixel_request(200)), 0);
    EXPECT_EQ(second.output()[32], 200);
    EXPECT_EQ(first.output()[32], 10);
}

}  // namespace
