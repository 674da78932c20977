// APNGs made by independent encoders, sampled at every frame through the real executable and
// compared with the frames an independent decoder produced (stored beside each fixture).
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/apng_writer.h"
#include "tests/support/process.h"

namespace {

struct Fixture {
    const char* name;
    uint32_t width, height, frames;
};

TEST(IndependentEncoders, EveryFrameMatchesTheReferenceDecoder) {
    const Fixture fixtures[] = {
        {"ffmpeg_testsrc2", 48, 36, 8},
        {"ffmpeg_mandelbrot", 40, 30, 6},
        {"apngasm_soft_ball", 40, 28, 6},
    };
    for (const Fixture& f : fixtures) {
        const std::string base = std::string(FIXTURE_DIR) + "/" + f.name;
        const Bytes png = process_detail::read_file(base + ".apng");
        const Bytes frames = process_detail::read_file(base + ".frames.rgba");
        const size_t frame_bytes = size_t{4} * f.width * f.height;
        ASSERT_FALSE(png.empty()) << base;
        ASSERT_EQ(frames.size(), frame_bytes * f.frames) << base;
        for (uint32_t i = 0; i < f.frames; ++i) {
            // Every frame of these files lasts 100 ms; sample its middle.
            const ProcessResult r = run_process(SAMPLER_PATH, request(png, 0.1 * i + 0.05));
            ASSERT_EQ(r.status, 0) << f.name << " frame " << i;
            ASSERT_EQ(r.out.size(), 32 + frame_bytes);
            uint32_t selected;
            std::memcpy(&selected, r.out.data() + 16, 4);
            EXPECT_EQ(selected, i);
            EXPECT_EQ(0, std::memcmp(r.out.data() + 32, frames.data() + i * frame_bytes, frame_bytes))
                << f.name << " frame " << i;
        }
    }
}

}  // namespace
