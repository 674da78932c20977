// Request framing and the response layout, on the host library.
#include <gtest/gtest.h>

#include "pipeline/request.h"
#include "tests/support/apng_writer.h"
#include "tests/support/module_harness.h"

namespace {

// Builds the 16 bytes in front of every request here: the four magic bytes, then image length,
// loop limit and time count as little-endian words. Nothing ties the counts to what the caller
// appends, so a case can announce more or fewer bytes than it supplies.
Bytes header(uint32_t image_length, uint32_t loop_limit, uint32_t time_count, const char* magic = "KAT1") {
    Bytes b(magic, magic + 4);
    append_u32_le(b, image_length);
    append_u32_le(b, loop_limit);
    append_u32_le(b, time_count);
    return b;
}

// One request with its result, its reason and the stream position afterwards. The position tells
// apart a rejection made from the header alone (16) from one made after further reading.
struct FramingCase {
    const char* name;
    Bytes input;
    int64_t result;
    Reason reason;
    int64_t input_consumed;  // how far the module read, to show where it stopped
};

// The well-formed request is 16 header bytes, 3 image bytes and one 8-byte time, 27 in all; the
// other inputs depart from that layout. Bytes placed after a bad header must stay unread, so those
// cases stop at 16. Input cut short is consumed to its end: 16 + 2 = 18 for the image, 16 + 3 + 7
// = 26 for the time. A trailing byte gives result 1, not 64, and is itself consumed, hence 28.
TEST(ReadRequest, FramingRejectionsInOrder) {
    Bytes ok = header(3, 0, 1);
    append(ok, {1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0});
    Bytes trailing = ok;
    trailing.push_back(9);
    Bytes short_time(ok.begin(), ok.end() - 1);
    Bytes short_image = header(3, 0, 1);
    append(short_image, {1, 2});
    Bytes bad_magic = header(3, 0, 1, "KAT2");
    append(bad_magic, {1, 2, 3});
    Bytes too_long = header(16777217, 0, 1);
    append(too_long, Bytes(100, 0));
    Bytes two_times = header(0, 0, 2);
    append(two_times, Bytes(16, 0));
    Bytes no_time = header(3, 0, 0);
    append(no_time, {1, 2, 3});

    const FramingCase cases[] = {
        {"empty input", {}, 64, Reason::request_header_short, 0},
        {"15 header bytes", Bytes(ok.begin(), ok.begin() + 15), 64, Reason::request_header_short, 15},
        {"bad magic", bad_magic, 64, Reason::request_magic, 16},
        {"image_length 16777217, before any image byte", too_long, 64, Reason::image_length_too_large, 16},
        {"time_count 2, before the image", two_times, 64, Reason::time_count_too_large, 16},
        {"image one byte short", short_image, 64, Reason::image_short, 18},
        {"time one byte short", short_time, 64, Reason::times_short, 26},
        {"one trailing byte", trailing, 1, Reason::input_after_request, 28},
        {"well formed", ok, 0, Reason::none, 27},
        {"time_count 0 reads no time", no_time, 0, Reason::none, 19},
    };
    // A fresh harness for each case keeps the reason and stream position of one request out of the
    // next.
    for (const FramingCase& k : cases) {
        ModuleHarness h;
        h.set_input(k.input);
        EXPECT_EQ(read_request(h.ctx()), k.result) << k.name;
        EXPECT_EQ(h.reason(), k.reason) << k.name;
        EXPECT_EQ(h.block().slots.input_stream.pos, k.input_consumed) << k.name;
    }
}

// The time is compared after copying its 8 raw bytes into a double, and the loop limit is read
// back from the header buffer, where it stays after the call.
TEST(ReadRequest, PlacesThePartsInTheirAreas) {
    ModuleHarness h;
    const Bytes image = {9, 8, 7, 6};
    h.set_input(request(image, 2.5, 7));
    ASSERT_EQ(read_request(h.ctx()), 0);
    EXPECT_EQ(h.block().image_length, 4);
    EXPECT_EQ(0, std::memcmp(h.block().image_bytes, image.data(), 4));
    double t;
    std::memcpy(&t, h.block().request_time, 8);
    EXPECT_EQ(t, 2.5);
    EXPECT_EQ(h.ctx().get32(h.block().header_buf, HEADER_LOOP_LIMIT), 7);
}

// The image fills its area to the last byte, so a bound that is one too strict fails here.
TEST(ReadRequest, LargestImageIsAccepted) {
    ModuleHarness h;
    h.set_input(request(Bytes(IMAGE_AREA_SIZE, 0x5A), 0.0));
    EXPECT_EQ(read_request(h.ctx()), 0);
    EXPECT_EQ(h.block().image_length, IMAGE_AREA_SIZE);
}

// Offset 36 is 12 + 8 * 3, the record's place behind three frames. The 2 x 1 canvas contributes 2
// * 1 * 4 = 8 bytes, so the output is 16 + 16 + 8 = 40 bytes. Record and canvas hold different
// values, so swapped or shifted parts show up.
TEST(WriteResponse, HeaderRecordAndCanvas) {
    ModuleHarness h;
    ContextBlock& cb = h.block();
    cb.canvas_width = 2;
    cb.canvas_height = 1;
    cb.frame_count = 3;
    for (int i = 0; i < 16; ++i) cb.timeline[36 + i] = static_cast<uint8_t>(0xA0 + i);
    for (int i = 0; i < 8; ++i) cb.canvas[i] = static_cast<uint8_t>(i + 1);
    ASSERT_EQ(write_response(h.ctx(), 36), 0);
    Bytes expected = {'K', 'A', 'G', '1', 2, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0};
    for (int i = 0; i < 16; ++i) expected.push_back(static_cast<uint8_t>(0xA0 + i));
    for (int i = 0; i < 8; ++i) expected.push_back(static_cast<uint8_t>(i + 1));
    EXPECT_EQ(h.output(), expected);
}

}  // namespace
