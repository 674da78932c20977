// Whole requests through the real sampler executable: rejections in their order and complete
// responses byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "runner/module_abi.h"
#include "tests/support/apng_writer.h"
#include "tests/support/process.h"

namespace {

// Each test builds a request in memory, runs the sampler executable on it as a separate process,
// and checks the exit status and standard output. Expected output is assembled independently by
// response(), so a header field, the next-change time and the canvas are compared together in one
// equality. Statuses are asserted before output, so a rejected request stops its test there. No
// state passes between tests.
const std::string SAMPLER = SAMPLER_PATH;

ProcessResult sample(const Bytes& req) { return run_process(SAMPLER, req); }

// The frame keeps the default delay of 1/10 second, which is where the 0.1 in the expected
// responses below comes from.
Bytes one_frame(uint32_t w, uint32_t h, const Bytes& rgba) { return simple_apng(w, h, rgba); }

TEST(SamplerE2E, RequestFramingRejections) {
    const Bytes png = one_frame(1, 1, {1, 2, 3, 4});
    Bytes bad_magic = request(png, 0.0);
    // Offsets into the request: magic at 0, image length at 4, loop limit at 8, time count at 12,
    // image from 16.
    bad_magic[3] = '2';
    Bytes too_long = request(png, 0.0);
    too_long[4] = 0x01, too_long[5] = 0x00, too_long[6] = 0x00, too_long[7] = 0x01;  // 16,777,217
    Bytes short_by_one = request(png, 0.0);
    short_by_one.pop_back();
    Bytes trailing = request(png, 0.0);
    trailing.push_back(0);
    struct Case {
        const char* name;
        Bytes req;
    } cases[] = {
        {"bad magic", bad_magic},
        {"image_length 16,777,217", too_long},
        {"time_count 2", request(png, 0.0, 0, 2)},
        {"time_count 0", request(png, 0.0, 0, 0)},
        {"one byte short", short_by_one},
        {"one trailing byte", trailing},
        {"image_length 0", request({}, 0.0)},
        {"still PNG", request(png_file({ihdr_chunk(1, 1), chunk("IDAT", image_data(1, 1, {1, 2, 3, 4})), iend_chunk()}), 0.0)},
        {"NaN time", request(png, std::nan(""))},
        {"-inf time", request(png, -INFINITY)},
    };
    for (const Case& k : cases) {
        const ProcessResult r = sample(k.req);
        EXPECT_EQ(r.status, 64) << k.name << "; standard error: " << std::string(r.err.begin(), r.err.end());
        EXPECT_TRUE(r.out.empty()) << k.name;
        EXPECT_TRUE(r.err.empty()) << k.name << ": " << std::string(r.err.begin(), r.err.end());
    }
    // Control case: the same image and time, unaltered, are accepted, so the rejections above come
    // from what each case changed.
    EXPECT_EQ(sample(request(png, 0.0)).status, 0);
}

// The header is 4 + 5 * 4 + 8 = 32 bytes, followed by four bytes per canvas pixel.
Bytes response(uint32_t w, uint32_t h, uint32_t frames, uint32_t selected, uint32_t animating,
               double next, const Bytes& canvas) {
    Bytes r = {'K', 'A', 'G', '1'};
    append_u32_le(r, w);
    append_u32_le(r, h);
    append_u32_le(r, frames);
    append_u32_le(r, selected);
    append_u32_le(r, animating);
    uint8_t t[8];
    // Copies the double in host byte order, while the integers are always little-endian; the two
    // agree on a little-endian host.
    std::memcpy(t, &next, 8);
    r.insert(r.end(), t, t + 8);
    append(r, canvas);
    return r;
}

TEST(SamplerE2E, OnePixelResponseIs36Bytes) {
    const ProcessResult r = sample(request(one_frame(1, 1, {10, 20, 30, 40}), 0.0));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, response(1, 1, 1, 0, 1, 0.1, {10, 20, 30, 40}));
}

TEST(SamplerE2E, LargestCanvasResponse) {
    Bytes rgba(2048 * 2048 * 4);
    // A row is 8,192 bytes and i * 13 repeats every 256, so i >> 13 adds the row number; without
    // it all rows would be equal and swapped rows would go unnoticed.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 13 + (i >> 13));
    const ProcessResult r = sample(request(one_frame(2048, 2048, rgba), 0.05, 2));
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.out.size(), static_cast<size_t>(OUTPUT_AREA_SIZE));  // the largest response fills the output
    EXPECT_TRUE(r.out == response(2048, 2048, 1, 0, 1, 0.1, rgba));  // no 16 MB diff on failure
}

// Two frames: a SOURCE background, then an OVER frame disposed with BACKGROUND.
TEST(SamplerE2E, TwoFrameAnimationByteForByte) {
    FctlFields f0;
    f0.width = 2, f0.height = 2;
    FctlFields f1;
    f1.sequence = 1, f1.width = 1, f1.height = 1, f1.x = 1, f1.y = 1, f1.blend = 1, f1.dispose = 1;
    f1.delay_num = 3, f1.delay_den = 10;
    const Bytes bg = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
    // Frame control and fdAT chunks share one sequence: 0 and 1 for the two fcTL chunks, then 2
    // for the fdAT. IDAT carries no number.
    const Bytes png = png_file({ihdr_chunk(2, 2), actl_chunk(2), fctl_chunk(f0), chunk("IDAT", image_data(2, 2, bg)),
                                fctl_chunk(f1), fdat_chunk(2, image_data(1, 1, {255, 0, 0, 128})), iend_chunk()});
    // Frame 0 lasts 0.1 s and frame 1 lasts 0.3 s, so 0.15 falls in frame 1, which ends at 0.4.
    const ProcessResult at_frame1 = sample(request(png, 0.15));
    ASSERT_EQ(at_frame1.status, 0);
    // Only pixel (1, 1) changes, at byte (1 * 2 + 1) * 4 = 12. The expected values equal 128 + (10
    // * 127 >> 8) = 132, 11 * 127 >> 8 = 5, 12 * 127 >> 8 = 5 and 128 + (255 * 127 >> 8) = 254, so
    // a blend that kept alpha at 255 would fail.
    Bytes canvas1 = bg;
    // (255,0,0,128) over (10,11,12,255).
    canvas1[12] = 132, canvas1[13] = 5, canvas1[14] = 5, canvas1[15] = 254;
    EXPECT_EQ(at_frame1.out, response(2, 2, 2, 1, 1, 0.4, canvas1));

    // Second play, frame 0 again: the canvas is frame 0's.
    const ProcessResult again = sample(request(png, 0.45));
    ASSERT_EQ(again.status, 0);
    EXPECT_EQ(again.out, response(2, 2, 2, 0, 1, 0.5, bg));

    // Loop limit 1 reached: last frame, not animating.
    const ProcessResult done = sample(request(png, 0.4, 1));
    ASSERT_EQ(done.status, 0);
    EXPECT_EQ(done.out, response(2, 2, 2, 1, 0, 0.0, canvas1));
}

}  // namespace
