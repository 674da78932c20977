// The companion's engine through its real executable: every frame as shown, held to the
// sampler's picture at that frame; the timeline; the verdict with its reason and sentence for
// every reason a file can meet; its request rules, its streamed output and its image check.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>

#include "checked/reject_reason.h"
#include "runner/module_image_format.h"
#include "tests/support/deflate_writer.h"
#include "tests/support/engine_client.h"

namespace {

// The engine is built for Linux alone; the cross-platform runs cover the sampler.
#define SKIP_OFF_THE_NATIVE_PLATFORM() \
    if (!platform_is_native()) GTEST_SKIP() << "the engine is not built for " << test_platform()

// --- animations with every dispose and blend op ------------------------------------------------

struct FrameSpec {
    // The region lies on the canvas with its top-left corner at x, y. The case with a region
    // outside the canvas does not use this record; it sets FctlFields directly.
    uint32_t x, y, width, height;
    uint8_t dispose, blend;
    // A frame lasts delay_num / delay_den seconds, 1/10 s unless the case gives its own pair. The
    // pair is written to the fcTL as it stands, so 0/0 reaches the engine unchanged.
    uint16_t delay_num = 1, delay_den = 10;
};

// Pixels of frame k: varied colours and alphas, fully transparent and opaque ones included.
Bytes frame_pixels(uint32_t k, uint32_t width, uint32_t height) {
    Bytes rgba;
    for (uint32_t i = 0; i < width * height; ++i) {
        // The product and the sum wrap modulo 2^32, which is defined for unsigned values, so the
        // same k, width and height give the same bytes on every call. The regions test relies on
        // that: it calls this function again to learn what frame k must contain.
        const uint32_t v = (i + 1) * 2654435761u + k * 40503u;
        rgba.push_back(static_cast<uint8_t>(v >> 24));
        rgba.push_back(static_cast<uint8_t>(v >> 16));
        rgba.push_back(static_cast<uint8_t>(v >> 8));
        // Position and frame number together choose the alpha, so one canvas position meets
        // different alphas in successive frames. In frame 0, pixel 0 gets 0, pixel 1 gets 255, and
        // pixel 2 gets the low byte of v, which is 19 (3 * 0xB1 = 531, modulo 256). In frame 1,
        // pixel 0 already gets 255.
        const uint32_t a = (i + k) % 5;
        rgba.push_back(a == 0 ? 0 : a == 1 ? 255 : static_cast<uint8_t>(v));
    }
    return rgba;
}

// An APNG of these frames on a width x height canvas; with a default image (an IDAT before
// the first fcTL, not part of the animation) when asked.
// Solid frames, when asked, keep a file of large frames small.
Bytes animation(uint32_t width, uint32_t height, const std::vector<FrameSpec>& frames,
                bool default_image = false, uint32_t plays = 0, bool solid_frames = false) {
    std::vector<Bytes> chunks = {ihdr_chunk(width, height),
                                 actl_chunk(static_cast<uint32_t>(frames.size()), plays)};
    // With no fcTL before it, this IDAT belongs to no frame. Every frame, the first included, must
    // then come in an fdAT.
    if (default_image) chunks.push_back(chunk("IDAT", image_data(width, height, solid(width, height, 9, 8, 7, 200))));
    // fcTL and fdAT chunks share one count, and IDAT takes no number. Without a default image the
    // numbers run fcTL 0, IDAT, fcTL 1, fdAT 2, fcTL 3, fdAT 4; with one they run fcTL 0, fdAT 1,
    // fcTL 2, fdAT 3. The increments must therefore happen in the order in which the chunks are
    // written.
    uint32_t sequence = 0;
    for (uint32_t k = 0; k < frames.size(); ++k) {
        const FrameSpec& s = frames[k];
        FctlFields f;
        f.sequence = sequence++;
        f.width = s.width;
        f.height = s.height;
        f.x = s.x;
        f.y = s.y;
        f.dispose = s.dispose;
        f.blend = s.blend;
        f.delay_num = s.delay_num;
        f.delay_den = s.delay_den;
        chunks.push_back(fctl_chunk(f));
        // Solid frames still differ from one another: for k from 0 to 3 the first colour value is
        // 0, 40, 80, 120 and the alpha 60, 120, 180, 240. From k = 4 on the alpha passes 255 and
        // is cut to its low byte, so 300 becomes 44.
        const Bytes pixels = solid_frames ? solid(s.width, s.height, static_cast<uint8_t>(40 * k), 200, 100, static_cast<uint8_t>(60 + 60 * k))
                                          : frame_pixels(k, s.width, s.height);
        const Bytes data = image_data(s.width, s.height, pixels);
        if (k == 0 && !default_image)
            chunks.push_back(chunk("IDAT", data));
        else
            chunks.push_back(fdat_chunk(sequence++, data));
    }
    chunks.push_back(iend_chunk());
    return png_file(chunks);
}

// The values are the ones the fcTL chunk stores: dispose ops 0 to 2, then blend ops 0 and 1.
constexpr uint8_t NONE = 0, BACKGROUND = 1, PREVIOUS = 2, SOURCE = 0, OVER = 1;

// One file to run through both executables; what names it in the trace of a failed expectation.
struct AnimationCase {
    const char* what;
    Bytes file;
};

// The first entry is also used on its own, as animations()[0], by the tests of the timeline, the
// refused times, the regions mode, the request rules and the damaged image. They count on its 8 x
// 6 canvas, its seven frames, its three plays and the delays of its first frames, so a new case
// goes after it, and a change to it must be carried into those tests.
std::vector<AnimationCase> animations() {
    std::vector<AnimationCase> cases = {
        {"every dispose op under both blend ops, regions of every size",
         animation(8, 6, {{0, 0, 8, 6, NONE, SOURCE},
                          {1, 1, 3, 2, BACKGROUND, OVER, 3, 100},
                          {4, 2, 4, 4, PREVIOUS, OVER, 0, 0},
                          {0, 0, 8, 6, NONE, OVER, 7, 1000},
                          {0, 0, 2, 2, PREVIOUS, SOURCE},
                          {3, 3, 5, 3, BACKGROUND, OVER},
                          {7, 5, 1, 1, NONE, OVER}},
                   false, 3)},
        {"the first frame disposed to the previous state, then drawn over",
         animation(5, 4, {{0, 0, 5, 4, PREVIOUS, OVER}, {1, 1, 3, 2, PREVIOUS, OVER}, {0, 0, 5, 4, NONE, OVER}})},
        {"a default image that is not part of the animation",
         animation(6, 3, {{0, 0, 6, 3, BACKGROUND, OVER}, {2, 0, 3, 3, NONE, OVER}}, true)},
    };
    // Files kept as fixtures are added beside the generated ones, so the comparisons do not rest
    // only on what this file's own writer can produce.
    for (const char* name : {"apngasm_soft_ball.apng", "ffmpeg_mandelbrot.apng", "ffmpeg_testsrc2.apng"})
        cases.push_back({name, process_detail::read_file(std::string(FIXTURE_DIR) + "/" + name)});
    return cases;
}

// The sampler's response at a time: exit status, selected frame and pixels.
struct SamplerPicture {
    // When the run was refused, selected stays 0 and pixels stays empty; status has to be looked
    // at first, since 0 is also a valid frame index.
    int status;
    uint32_t selected;
    Bytes pixels;
};
SamplerPicture sample(const Bytes& file, double time) {
    const ProcessResult r = run_process(SAMPLER_PATH, request(file, time));
    SamplerPicture p{r.status, 0, {}};
    // A response is 32 bytes of header followed by the pixels, with the selected frame's index at
    // byte 16. An output shorter than the header is not read, so a truncated response shows up as
    // a picture without pixels.
    if (r.status == 0 && r.out.size() >= 32) {
        std::memcpy(&p.selected, r.out.data() + 16, 4);
        p.pixels.assign(r.out.begin() + 32, r.out.end());
    }
    return p;
}

TEST(EngineFrames, EveryFrameIsTheSamplersPictureAtThatFrame) {
    // GTEST_SKIP returns from the test function, so this has to stand before the first use of the
    // engine.
    SKIP_OFF_THE_NATIVE_PLATFORM();
    const NativeOnlyRuns native_only;  // the other platforms do not run these
    for (const AnimationCase& k : animations()) {
        SCOPED_TRACE(k.what);
        // The engine composes all frames in one run, while the sampler is started afresh for each
        // frame below. Agreement therefore means that the engine's canvas, carried on from frame
        // to frame, equals one built for that time alone.
        const EngineAnswer a = ask_engine(k.file, ENGINE_FRAMES);
        ASSERT_TRUE(a.parsed);
        EXPECT_EQ(a.refused, 0u) << a.name;
        // These two counts stop the test when they fail, because the loop below uses a frame's
        // index to pick its picture.
        ASSERT_EQ(a.frames.size(), a.frame_count);
        ASSERT_EQ(a.pictures.size(), a.frame_count);
        for (const EngineFrame& f : a.frames) {
            // The start of the frame's first showing is a time at which the sampler shows it.
            const SamplerPicture p = sample(k.file, f.start);
            ASSERT_EQ(p.status, 0) << "frame " << f.index;
            EXPECT_EQ(p.selected, f.index);
            EXPECT_TRUE(p.pixels == a.pictures[f.index]) << "frame " << f.index << " differs from the sampler's";
        }
        // The total is compared with the last frame's end as exact doubles, so both must come from
        // the same running sum and not from two separate calculations.
        EXPECT_EQ(a.total_duration, a.frames.back().end);
    }
}

TEST(EngineFrames, TheTimelineAsTheFileGivesIt) {
    SKIP_OFF_THE_NATIVE_PLATFORM();
    const NativeOnlyRuns native_only;  // the other platforms do not run these
    const Bytes file = animations()[0].file;
    const EngineAnswer a = ask_engine(file, ENGINE_CHECK);
    // An answer that could not be parsed has no fields worth comparing, so the test ends here
    // instead of reporting each of them.
    ASSERT_TRUE(a.parsed);
    EXPECT_TRUE(a.pictures.empty()) << "check mode sends no pictures";
    EXPECT_EQ(a.width, 8u);
    EXPECT_EQ(a.height, 6u);
    EXPECT_EQ(a.num_plays, 3u);
    // The colour type is in the low byte and the bit depth in the next one: 6 | 8 << 8 is 0x0806,
    // RGBA at 8 bits. The shift binds more tightly than the bitwise or, so no parentheses are
    // needed.
    EXPECT_EQ(a.ihdr_format, 6u | 8u << 8);
    ASSERT_EQ(a.frames.size(), 7u);
    // Frame 1 lasts 3/100 s; frame 2's 0/0 is 0/100 s, shown for 100 ms as every delay of
    // 10 ms or less is.
    const std::vector<EngineFrame> expected_first = {
        {0, 0, 0, 8, 6, NONE, SOURCE, 1, 10, 0.0, 0.1},
        {1, 1, 1, 3, 2, BACKGROUND, OVER, 3, 100, 0.1, 0.1 + 0.03},
        {2, 4, 2, 4, 4, PREVIOUS, OVER, 0, 0, 0.1 + 0.03, 0.1 + 0.03 + 0.1},
    };
    // The expected times are written as the sums that lead to them, such as 0.1 + 0.03 + 0.1,
    // because a rounded literal like 0.23 need not be the same double.
    for (size_t i = 0; i < expected_first.size(); ++i) EXPECT_EQ(a.frames[i], expected_first[i]) << i;
    // Each frame starts exactly where the one before it ends, so no time between the first start
    // and the last end belongs to no frame or to two.
    for (size_t i = 1; i < a.frames.size(); ++i) EXPECT_EQ(a.frames[i].start, a.frames[i - 1].end);
    // Frames mode gives the same timeline.
    EXPECT_EQ(ask_engine(file, ENGINE_FRAMES).frames, a.frames);
    // No acTL accepted, no loop count: a file refused before it.
    EXPECT_EQ(ask_engine(Bytes{'G', 'I', 'F', '8', '9', 'a'}, ENGINE_CHECK).num_plays, 0xFFFFFFFFu);
}

TEST(EngineSample, ThePictureAtATimeIsTheSamplers) {
    SKIP_OFF_THE_NATIVE_PLATFORM();
    const NativeOnlyRuns native_only;  // the other platforms do not run these
    // The times cover zero, a negative time, the inside of a frame, the boundaries at 0.1 and 0.13
    // of the first case, and times past one play. That first case lasts 0.63 s per play (0.1 +
    // 0.03 and five frames of 0.1), so 1.0 falls in its second play, and 2.5 lies after its three
    // plays, which end at 1.89 s.
    const double times[] = {0.0, -1.0, 0.05, 0.1, 0.13, 0.2999, 0.45, 1.0, 2.5, 1e9};
    for (const AnimationCase& k : animations()) {
        SCOPED_TRACE(k.what);
        for (uint32_t loop_limit : {0u, 1u, 3u})
            for (double t : times) {
                // The sampler's answer is fetched once per time and loop limit, then held against
                // the engine with and without the strict flag. Its status 0 shows that the
                // sampler's own rules accept the file, so the strict flag must change nothing.
                const ProcessResult s = run_process(SAMPLER_PATH, request(k.file, t, loop_limit));
                ASSERT_EQ(s.status, 0) << t;
                for (uint32_t flags : {0u, ENGINE_STRICT}) {
                    const EngineAnswer a = ask_engine_request(engine_sample_request(k.file, t, loop_limit, flags), ENGINE_SAMPLE);
                    ASSERT_TRUE(a.parsed);
                    ASSERT_EQ(a.refused, 0u) << a.name;
                    // The 16 bytes before the pixels are compared as a block, so the engine has to
                    // repeat the sampler's whole selection record and not just the frame index.
                    EXPECT_TRUE(a.selection == Bytes(s.out.begin() + 16, s.out.begin() + 32)) << "time " << t << " limit " << loop_limit;
                    ASSERT_EQ(a.pictures.size(), 1u);
                    EXPECT_TRUE(a.pictures[0] == Bytes(s.out.begin() + 32, s.out.end())) << "time " << t << " limit " << loop_limit;
                }
            }
    }
}

TEST(EngineSample, TimesTheSamplerRefusesAreRefusedForTheSameReason) {
    SKIP_OFF_THE_NATIVE_PLATFORM();
    const NativeOnlyRuns native_only;  // the other platforms do not run these
    // The last time below is the largest finite double: it passes the check of the time itself and
    // is refused only because the next change after it cannot be given as a finite number. The
    // first two, a NaN and an infinity, are refused for the time.
    const Bytes file = animations()[0].file;
    const struct {
        double time;
        const char* name;
    } cases[] = {{std::nan(""), "time_not_finite"}, {-INFINITY, "time_not_finite"}, {1.7976931348623157e308, "next_change_not_finite"}};
    for (const auto& k : cases) {
        // The same time ends differently in the two programs: the sampler gives only status 64,
        // while the engine answers with a record that names the reason.
        EXPECT_EQ(run_process(SAMPLER_PATH, request(file, k.time)).status, 64);
        const EngineAnswer a = ask_engine_request(engine_sample_request(file, k.time, 0), ENGINE_SAMPLE);
        ASSERT_TRUE(a.parsed);
        EXPECT_EQ(a.name, k.name) << k.time;
        EXPECT_TRUE(a.pictures.empty());
    }
    // Sample mode without its time is a malformed request.
    Bytes no_time = engine_request(file, ENGINE_SAMPLE);
    // Four bytes follow the file here, so the request does not simply stop at the file's end; it
    // is still refused as malformed, with no answer record.
    append_u32_le(no_time, 0);
    EXPECT_EQ(run_engine(no_time).status, 64);
}

TEST(EngineFrames, RegionsModeSendsEachFramesOwnPixels) {
    SKIP_OFF_THE_NATIVE_PLATFORM();
    const NativeOnlyRuns native_only;  // the other platforms do not run these
    const Bytes file = animations()[0].file;
    const EngineAnswer a = ask_engine(file, ENGINE_REGIONS);
    ASSERT_TRUE(a.parsed);
    // The loop below picks regions by frame index, so a wrong count ends the test first.
    ASSERT_EQ(a.regions.size(), 7u);
    EXPECT_TRUE(a.pictures.empty());
    for (const EngineFrame& f : a.frames)
        EXPECT_TRUE(a.regions[f.index] == frame_pixels(f.index, f.width, f.height)) << "frame " << f.index;
    // The mode decides only which pixels are sent. The frame records, with their regions, ops and
    // times, have to be those of check mode.
    EXPECT_EQ(a.frames, ask_engine(file, ENGINE_CHECK).frames);
}

TEST(EngineFrames, FramesFarBeyondTheOutputAreaStreamOut) {
    SKIP_OFF_THE_NATIVE_PLATFORM();
    const NativeOnlyRuns native_only;  // the other platforms do not run these
    // Four frames of 2048 x 1024: 32 MiB of pictures, twice the output area.
    std::vector<FrameSpec> frames(4, {0, 0, 2048, 1024, NONE, OVER});
    // Each picture takes 2048 * 1024 * 4 = 8,388,608 bytes, so two of them fill the 16 MiB output
    // area and the rest can only arrive if the engine sends while it is still running.
    const Bytes file = animation(2048, 1024, frames, false, 0, true);
    const EngineAnswer a = ask_engine(file, ENGINE_FRAMES);
    ASSERT_TRUE(a.parsed);
    EXPECT_EQ(a.refused, 0u) << a.sentence;
    ASSERT_EQ(a.pictures.size(), 4u);
    // Checking the last picture covers the whole chain: no frame is disposed, and each has an
    // alpha below 255 and is drawn over the canvas, so all four contribute to it.
    EXPECT_TRUE(sample(file, a.frames[3].start).pixels == a.pictures[3]);
}

TEST(EngineFrames, ARefusalAfterSomeFramesEndsTheResponse) {
    SKIP_OFF_THE_NATIVE_PLATFORM();
    const NativeOnlyRuns native_only;  // the other platforms do not run these
    // Frame 2's fdAT has a wrong CRC: frames 0 and 1 are shown, then the refusal.
    std::vector<Bytes> chunks = {ihdr_chunk(2, 2), actl_chunk(3)};
    // One record serves all three frames; between them only the sequence number changes.
    FctlFields f;
    f.width = f.height = 2;
    chunks.push_back(fctl_chunk(f));
    chunks.push_back(chunk("IDAT", image_data(2, 2, frame_pixels(0, 2, 2))));
    for (uint32_t k = 1; k < 3; ++k) {
        // Frame k's fcTL takes number 2k - 1 and its fdAT 2k: 1 and 2 for frame 1, 3 and 4 for
        // frame 2. Frame 0 used number 0 for its fcTL and none for its IDAT.
        f.sequence = 2 * k - 1;
        chunks.push_back(fctl_chunk(f));
        // An fdAT starts with its sequence number as four bytes, most significant first; the zlib
        // data follow. The number fits in the last byte here.
        Bytes data = {0, 0, 0, static_cast<uint8_t>(2 * k)};
        append(data, image_data(2, 2, frame_pixels(k, 2, 2)));
        // A last argument other than 0 spoils the chunk's CRC. Only frame 2 gets it, so what comes
        // before is intact and two pictures are sent before the refusal.
        chunks.push_back(chunk("fdAT", data, k == 2 ? 1 : 0));
    }
    chunks.push_back(iend_chunk());
    const Bytes file = png_file(chunks);
    const EngineAnswer a = ask_engine(file, ENGINE_FRAMES);
    ASSERT_TRUE(a.parsed);
    EXPECT_EQ(a.refused, 1u);
    EXPECT_EQ(a.pictures.size(), 2u);
    EXPECT_EQ(a.name, "chunk_crc");
    // IHDR, acTL, fcTL, IDAT, fcTL, fdAT, fcTL, fdAT: the last, before the 12 bytes of IEND.
    const uint32_t last_fdat = static_cast<uint32_t>(file.size() - 12 - chunks[chunks.size() - 2].size());
    EXPECT_EQ(a.sentence, "the CRC of chunk 8 (fdAT, at byte " + std::to_string(last_fdat) + ") is wrong: the file is damaged");
    // Chunks are numbered from 1 with IHDR as the first, unlike frames, which are numbered from 0.
    EXPECT_EQ(a.chunk_index, 8u);
    EXPECT_EQ(a.chunk_offset, last_fdat);
    // The type is the four letters read as a big-endian number: 0x66 is f, 0x64 is d, 0x41 is A
    // and 0x54 is T.
    EXPECT_EQ(a.chunk_type, 0x66644154u);  // "fdAT"
}

// --- every reason a file can meet ------------------------------------------------------------

// A one-frame 1 x 1 APNG whose frame data are `zdata`: its rows are 5 bytes.
Bytes one_pixel_file(const Bytes& zdata) {
    FctlFields f;
    // The chunks before IDAT have fixed sizes, which gives the offsets in the expected sentences:
    // 8 bytes of signature and 25 of IHDR put acTL at byte 33, its 20 bytes put fcTL at 53, and
    // the 38 bytes of fcTL put IDAT at 91. Another chunk in front of IDAT would shift them.
    return png_file({ihdr_chunk(1, 1), actl_chunk(1), fctl_chunk(f), chunk("IDAT", zdata), iend_chunk()});
}
// Filter type 0, then the four bytes of the single RGBA pixel.
const Bytes ONE_ROW = {0, 10, 20, 30, 40};

// A single final DEFLATE block with the fixed code (BFINAL 1, BTYPE 1), without the zlib header
// and checksum: the caller adds them with zlib_wrap, or appends bytes first. Without the
// end-of-block symbol, the data run out where the decoder still expects a symbol.
Bytes fixed_block(const Bytes& literals, bool end_of_block = true) {
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    for (uint8_t b : literals) fixed_symbol(w, b);
    if (end_of_block) fixed_symbol(w, 256);
    return w.finish();
}

// A dynamic block header whose code-length code gives 16, 17, 18 two bits each and 0, 1, 8, 9
// four bits each; `items` then writes the code lengths with code_length_item.
Bytes dynamic_items(int hlit, int hdist, const std::function<void(BitWriter&)>& items) {
    BitWriter w;
    w.bits(1, 1);
    w.bits(2, 2);
    // The header stores its counts less their minimum: 257 literal/length codes are written as 0,
    // one distance code as 0, and all 19 code-length codes as 15.
    w.bits(static_cast<uint32_t>(hlit - 257), 5);
    w.bits(static_cast<uint32_t>(hdist - 1), 5);
    w.bits(19 - 4, 4);
    // DEFLATE sends the lengths of the code-length code in this fixed order. With three codes of
    // two bits and four of four bits the code is complete, 3/4 + 4/16 = 1, so a refusal comes from
    // the items and not from this code.
    static const int order[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int s : order) w.bits(s >= 16 ? 2 : (s == 0 || s == 1 || s == 8 || s == 9) ? 4 : 0, 3);
    items(w);
    return zlib_wrap(w.finish(), {});
}
void code_length_item(BitWriter& w, int s) {
    // These are the canonical codes for the lengths set in dynamic_items. The two-bit codes are 0,
    // 1 and 2; the four-bit ones go on from (2 + 1) << 2 = 12, in symbol order. A change to the
    // lengths there changes this table. A symbol outside it writes nothing, and the extra bits of
    // 16, 17 and 18 are left to the caller.
    static const std::pair<int, uint32_t> codes[] = {{16, 0}, {17, 1}, {18, 2}, {0, 12}, {1, 13}, {8, 14}, {9, 15}};
    for (const auto& [symbol, code] : codes)
        if (symbol == s) w.code(code, s >= 16 ? 2 : 4);
}

// A complete literal/length code of hlit symbols, 8 and 9 bits long.
std::vector<int> litlen_lengths(size_t hlit) {
    // A complete code needs n8 / 256 + n9 / 512 = 1 with n8 + n9 = hlit, which gives n8 = 512 -
    // hlit. For 257 symbols that is 255 of 8 bits and 2 of 9 bits. hlit must lie between 256 and
    // 512; outside that range the loop would run past the vector.
    std::vector<int> l(hlit, 9);
    for (size_t i = 0; i < 512 - hlit; ++i) l[i] = 8;
    return l;
}
// The block ends right after its code lengths, so a case built with this must be refused for the
// codes themselves, before any symbol is decoded.
Bytes dynamic_header_only(const std::vector<int>& lit, const std::vector<int>& dist) {
    BitWriter w;
    dynamic_header(w, true, lit, dist);
    return zlib_wrap(w.finish(), {});
}

Bytes without_iend(Bytes file) {
    // IEND has no data, so it is 12 bytes: length, type and CRC. The file must end with it. The
    // parameter is a copy, so the caller's file stays whole.
    file.resize(file.size() - 12);
    return file;
}

// One file and the answer it must get. Where sentence is null, the test still requires some
// sentence with no placeholder left in it.
struct ReasonCase {
    const char* what;
    Bytes file;
    const char* name;
    const char* sentence;  // checked when given: the ones whose context is filled in
    uint32_t flags = 0;    // ENGINE_STRICT for what only the sampler's rules refuse
};

std::vector<ReasonCase> reason_cases() {
    const Bytes good = one_pixel_file(zlib_compress(ONE_ROW));
    const Bytes sig = png_signature();
    FctlFields frame;  // 1 x 1, sequence 0
    FctlFields second = frame;
    second.sequence = 1;
    // Puts the signature and an IHDR in front of the given chunks and adds nothing after them, so
    // each case states its own IEND or leaves it out.
    auto with_chunks = [&](std::vector<Bytes> after_ihdr, IhdrFields ihdr = {}) {
        after_ihdr.insert(after_ihdr.begin(), ihdr_chunk(ihdr));
        return png_file(after_ihdr);
    };
    const Bytes idat = chunk("IDAT", zlib_compress(ONE_ROW));
    // The chunks after the IHDR are the same for every header case, so the field changed in the
    // IHDR is what decides the answer.
    auto header = [&](IhdrFields f) {
        return with_chunks({actl_chunk(1), fctl_chunk(frame), idat, iend_chunk()}, f);
    };
    auto ihdr_of = [](uint8_t depth, uint8_t colour, uint8_t compression = 0, uint8_t filter = 0, uint8_t interlace = 0) {
        return IhdrFields{1, 1, depth, colour, compression, filter, interlace};
    };
    Bytes fctl_27 = fctl_data(frame);
    fctl_27.push_back(0);
    Bytes short_header_stream;  // four non-final empty fixed blocks fill exactly five bytes
    {
        BitWriter w;
        // Each empty block takes 1 + 2 + 7 = 10 bits, so four take 40 bits. The bytes end with no
        // padding, and the decoder needs a fifth block header, since none of the four was final,
        // with no bit left to read.
        for (int k = 0; k < 4; ++k) {
            w.bits(0, 1);
            w.bits(1, 2);
            fixed_symbol(w, 256);
        }
        short_header_stream = zlib_wrap(w.finish(), {});
    }
    Bytes stored_into_trailer = stored_stream({{5, 65530}}, ONE_ROW);
    // The last four bytes are the Adler-32, so this removes one of the five stored bytes in front
    // of it. The length still says 5 while only 4 bytes remain before the trailer.
    stored_into_trailer.erase(stored_into_trailer.end() - 6);
    Bytes bad_adler = zlib_wrap(fixed_block(ONE_ROW), ONE_ROW);
    // The stream is wrapped with the right checksum first, so the flipped bit is the only error
    // and the rows decode completely before it is noticed.
    bad_adler.back() ^= 1;
    Bytes spare = fixed_block(ONE_ROW);
    spare.push_back(0);
    std::vector<int> no_eob = litlen_lengths(257);
    no_eob[256] = 0;
    no_eob[0] = 9;
    std::vector<int> oversubscribed = litlen_lengths(257);
    // One code of 1 bit takes half the code space by itself, while the others already fill nearly
    // all of it: the sum of 2^-length comes to about 1.5.
    oversubscribed[200] = 1;
    // 2048 x 2048 frames take a quarter of the pixel budget each: the fifth is refused.
    Bytes budget_file;
    {
        // A row is a filter byte and 2048 * 4 bytes, 8193 in all. The zeros mean filter type 0 and
        // transparent pixels, and they compress so well that five frames stay a small file. The
        // stream is compressed once and used for all five.
        const Bytes big = zlib_compress(Bytes(2048u * 8193u, 0), 1);
        std::vector<Bytes> chunks = {ihdr_chunk(2048, 2048), actl_chunk(5)};
        FctlFields f;
        f.width = f.height = 2048;
        for (uint32_t k = 0; k < 5; ++k) {
            // The fcTL numbers run 0, 1, 3, 5, 7 and the fdAT numbers 2, 4, 6, 8; a break in them
            // would be refused before the budget is reached.
            f.sequence = k == 0 ? 0 : 2 * k - 1;
            chunks.push_back(fctl_chunk(f));
            if (k == 0) {
                chunks.push_back(chunk("IDAT", big));
            } else {
                Bytes data;
                append_u32_be(data, 2 * k);
                append(data, big);
                chunks.push_back(chunk("fdAT", data));
            }
        }
        chunks.push_back(iend_chunk());
        budget_file = png_file(chunks);
    }
    Bytes many_frames = sig;
    append(many_frames, ihdr_chunk(1, 1));
    const Bytes one_fctl = fctl_chunk(frame);
    // Every fcTL is the same chunk with sequence number 0, and there is neither an acTL nor an
    // IEND. The expected answer is still the number of frames, so the limit must be met before any
    // of those is checked.
    for (int k = 0; k < 65537; ++k) append(many_frames, one_fctl);

    auto named = [](const char* text) { return Bytes(text, text + std::strlen(text)); };
    Bytes text_mode = good;
    text_mode.erase(text_mode.begin() + 4);  // "\r\n" became "\n"

    // A region 1 wide at x = 1 ends at 2, past the canvas, which is 1 wide.
    FctlFields outside = frame;
    outside.x = 1;
    FctlFields bad_ops = frame;
    bad_ops.dispose = 3;
    IhdrFields two_wide{2, 1};

    // Each file is meant to reach one refusal, and earlier checks win, so everything in front of
    // the fault has to be valid. The cuts are counted from the end: five bytes in place of IEND
    // are less than the eight of a chunk header, and dropping 16 bytes takes IEND and the CRC of
    // IDAT. Each stored length is paired with its complement to 65535, as 5 with 65530; the
    // mismatch case writes 65531 instead.
    return {
        // What the file is.
        {"an empty file", {}, "empty_file", "the file is empty"},
        {"a GIF", named("GIF89a\x01\x00\x01\x00"), "gif_file", nullptr},
        {"a JPEG", Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F'}, "jpeg_file", nullptr},
        {"a WebP", Bytes{'R', 'I', 'F', 'F', 16, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '}, "webp_file", nullptr},
        {"an MNG", Bytes{138, 77, 78, 71, 13, 10, 26, 10, 0, 0}, "mng_file", nullptr},
        {"an AVIF", Bytes{0, 0, 0, 32, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f'}, "iso_media_file", nullptr},
        {"a PNG whose CR LF became LF", text_mode, "png_signature_text_mode", nullptr},
        {"a text file", named("hello, world\n"), "png_signature", nullptr},
        {"a still PNG", with_chunks({idat, iend_chunk()}), "still_png",
         "a still PNG: there is no acTL chunk, so there is no animation"},
        // Signature and IHDR.
        {"the signature alone", sig, "png_too_short", nullptr},
        {"IHDR of 12 bytes", [&] { Bytes f = sig; append(f, chunk("IHDR", Bytes(12, 1))); append(f, Bytes(20, 0)); return f; }(),
         "ihdr_length", nullptr},
        {"IHDR named IHDX", [&] { Bytes f = sig; append(f, chunk("IHDX", Bytes(13, 1))); append(f, Bytes(20, 0)); return f; }(),
         "ihdr_type", nullptr},
        {"IHDR with a wrong CRC", [&] { Bytes f = sig; append(f, chunk("IHDR", Bytes{0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0}, 1)); append(f, Bytes(20, 0)); return f; }(),
         "ihdr_crc", nullptr},
        {"a canvas 2049 wide", header({2049, 1}), "canvas_size", nullptr},
        {"colour type 5", header(ihdr_of(8, 5)), "colour_type_invalid", nullptr},
        {"RGBA of 4 bits", header(ihdr_of(4, 6)), "bit_depth_invalid", nullptr},
        {"compression method 1", header(ihdr_of(8, 6, 1)), "compression_method", nullptr},
        {"filter method 1", header(ihdr_of(8, 6, 0, 1)), "filter_method", nullptr},
        {"interlace method 2", header(ihdr_of(8, 6, 0, 0, 2)), "interlace_method", nullptr},
        {"a palette image", header(ihdr_of(8, 3)), "palette_image", nullptr, ENGINE_STRICT},
        {"greyscale", header(ihdr_of(1, 0)), "greyscale_image", nullptr, ENGINE_STRICT},
        {"RGB", header(ihdr_of(8, 2)), "rgb_image", nullptr, ENGINE_STRICT},
        {"greyscale with alpha", header(ihdr_of(16, 4)), "grey_alpha_image", nullptr, ENGINE_STRICT},
        {"16-bit RGBA", header(ihdr_of(16, 6)), "rgba16_image", nullptr, ENGINE_STRICT},
        {"interlaced RGBA", header(ihdr_of(8, 6, 0, 0, 1)), "interlaced_image", nullptr, ENGINE_STRICT},
        // Timeline.
        {"65,537 fcTL chunks", many_frames, "too_many_frames", nullptr},
        {"an acTL without frames", with_chunks({actl_chunk(0), idat, iend_chunk()}), "no_frames", nullptr},
        // The chunk walk.
        {"cut inside a chunk header", [&] { Bytes f = without_iend(good); f.resize(f.size() + 5, 0); return f; }(),
         "chunk_header_past_end",
         "the file is cut short: it ends inside the header of the chunk after chunk 4 (IDAT, at byte 91)"},
        {"cut inside IDAT", Bytes(good.begin(), good.end() - 16), "chunk_data_past_end",
         "the file is cut short: it ends inside chunk 4 (IDAT, at byte 91)"},
        {"a wrong CRC", with_chunks({actl_chunk(1), chunk("fcTL", fctl_data(frame), 7), idat, iend_chunk()}), "chunk_crc",
         "the CRC of chunk 3 (fcTL, at byte 53) is wrong: the file is damaged"},
        {"two acTL", with_chunks({actl_chunk(1), actl_chunk(1), fctl_chunk(frame), idat, iend_chunk()}), "actl_repeated",
         "a second acTL chunk: chunk 3 (acTL, at byte 53)"},
        {"acTL of 9 bytes", with_chunks({chunk("acTL", Bytes{0, 0, 0, 1, 0, 0, 0, 0, 0}), fctl_chunk(frame), idat, iend_chunk()}),
         "actl_length", nullptr},
        {"acTL counting 2 frames", with_chunks({actl_chunk(2), fctl_chunk(frame), idat, iend_chunk()}), "actl_frame_count", nullptr},
        {"fcTL before acTL", with_chunks({fctl_chunk(frame), actl_chunk(1), idat, iend_chunk()}), "fctl_before_actl",
         "chunk 2 (fcTL, at byte 33) comes before the acTL chunk, which must come first"},
        {"fcTL of 27 bytes", with_chunks({actl_chunk(1), chunk("fcTL", fctl_27), fctl_chunk(frame), idat, iend_chunk()}),
         "fctl_length", nullptr},
        {"sequence starting at 1", with_chunks({actl_chunk(1), fctl_chunk(second), idat, iend_chunk()}), "sequence_number", nullptr},
        {"two fcTL before IDAT", with_chunks({actl_chunk(2), fctl_chunk(frame), fctl_chunk(second), idat, iend_chunk()}),
         "fctl_repeated_before_idat", nullptr},
        {"a first frame narrower than the canvas", with_chunks({actl_chunk(1), fctl_chunk(frame), idat, iend_chunk()}, two_wide),
         "first_fctl_size", nullptr},
        {"IDAT before acTL", with_chunks({idat, actl_chunk(1), fctl_chunk(frame), iend_chunk()}), "idat_before_actl", nullptr},
        {"IDAT, tEXt, IDAT", with_chunks({actl_chunk(1), fctl_chunk(frame), idat, chunk("tEXt", named("a\0b")), idat, iend_chunk()}),
         "idat_not_consecutive", nullptr},
        {"fdAT of the first frame", with_chunks({actl_chunk(1), fctl_chunk(frame), fdat_chunk(1, zlib_compress(ONE_ROW)), iend_chunk()}),
         "fdat_before_fctl", nullptr},
        {"fdAT of 3 bytes", with_chunks({actl_chunk(2), fctl_chunk(frame), idat, fctl_chunk(second), chunk("fdAT", {0, 0, 2}), iend_chunk()}),
         "fdat_length", nullptr},
        {"IEND with data", with_chunks({actl_chunk(1), fctl_chunk(frame), idat, chunk("IEND", {0})}), "iend_length", nullptr},
        {"a byte after IEND", [&] { Bytes f = good; f.push_back(0); return f; }(), "iend_not_last", nullptr},
        {"no IDAT", with_chunks({actl_chunk(1), fctl_chunk(frame), iend_chunk()}), "no_idat", nullptr},
        {"two PLTE", with_chunks({chunk("PLTE", {1, 2, 3}), chunk("PLTE", {1, 2, 3}), actl_chunk(1), fctl_chunk(frame), idat, iend_chunk()}),
         "plte_repeated", nullptr},
        {"PLTE after IDAT", with_chunks({actl_chunk(1), fctl_chunk(frame), idat, chunk("PLTE", {1, 2, 3}), iend_chunk()}),
         "plte_after_idat", nullptr},
        {"PLTE of 4 bytes", with_chunks({chunk("PLTE", {1, 2, 3, 4}), actl_chunk(1), fctl_chunk(frame), idat, iend_chunk()}),
         "plte_length", nullptr},
        {"a critical chunk ABCD", with_chunks({chunk("ABCD", {}), actl_chunk(1), fctl_chunk(frame), idat, iend_chunk()}),
         "unknown_critical_chunk", "chunk 2 (ABCD, at byte 33) is a critical chunk the sampler does not know"},
        {"tRNS in an RGBA image", with_chunks({chunk("tRNS", {0, 0}), actl_chunk(1), fctl_chunk(frame), idat, iend_chunk()}),
         "trns_chunk", nullptr},
        {"a chunk type with a digit", with_chunks({chunk("ab1d", {}), actl_chunk(1), fctl_chunk(frame), idat, iend_chunk()}),
         "chunk_type_letters", "the type of chunk 2 (type 0x61623164, at byte 33) is not four ASCII letters"},
        // Frame setup.
        {"dispose op 3", with_chunks({actl_chunk(1), fctl_chunk(bad_ops), idat, iend_chunk()}), "frame_ops",
         "frame 0 has a dispose or blend op that APNG does not define"},
        {"a region outside the canvas", with_chunks({actl_chunk(1), fctl_chunk(outside), idat, iend_chunk()}), "frame_region", nullptr},
        {"five frames of 2048 x 2048", budget_file, "pixel_budget",
         "the frames up to frame 4 have more than 16,777,216 pixels in all (four frames of 2048 x 2048), the most the sampler decodes"},
        {"a default image with a bad filter type",
         with_chunks({actl_chunk(1), chunk("IDAT", zlib_compress({7, 0, 0, 0, 0})), fctl_chunk(frame),
                      fdat_chunk(1, zlib_compress(ONE_ROW)), iend_chunk()}),
         "filter_type", "the default image has a row whose filter type is not 0 to 4"},
        // The zlib stream of frame 0.
        {"7 bytes of zlib", one_pixel_file({0x78, 0x9C, 0x03, 0, 0, 0, 0}), "zlib_length",
         "the image data of frame 0 is too short to be a zlib stream"},
        {"CM 7", one_pixel_file({0x77, 0x9C, 0x03, 0, 0, 0, 0, 1}), "zlib_method", nullptr},
        {"CINFO 8", one_pixel_file({0x88, 0x1C, 0x03, 0, 0, 0, 0, 1}), "zlib_window", nullptr},
        {"FDICT", one_pixel_file({0x78, 0x20, 0x03, 0, 0, 0, 0, 1}), "zlib_dictionary", nullptr},
        {"FCHECK", one_pixel_file({0x78, 0x9D, 0x03, 0, 0, 0, 0, 1}), "zlib_check", nullptr},
        {"65,537 stored blocks", one_pixel_file(stored_stream(std::vector<std::pair<uint16_t, uint16_t>>(65537, {0, 65535}), {})),
         "too_many_blocks", nullptr},
        {"cut inside a block header", one_pixel_file(short_header_stream), "block_header_short", nullptr},
        {"BTYPE 3", one_pixel_file(zlib_wrap({0x07, 0x00}, {})), "block_type", nullptr},
        {"cut inside LEN", one_pixel_file([] { BitWriter w; w.bits(1, 3); w.align(); w.byte(5); return zlib_wrap(w.finish(), {}); }()),
         "stored_length_short", nullptr},
        {"LEN and NLEN disagree", one_pixel_file(stored_stream({{5, 65531}}, ONE_ROW)), "stored_length_mismatch", nullptr},
        {"a stored block longer than the rows", one_pixel_file(stored_stream({{6, 65529}}, Bytes(6, 0))), "stored_too_long", nullptr},
        {"a stored block into the trailer", one_pixel_file(stored_into_trailer), "stored_past_trailer", nullptr},
        {"HLIT 287", one_pixel_file([] { BitWriter w; w.bits(1, 1); w.bits(2, 2); w.bits(30, 5); w.bits(0, 5); w.bits(0, 4); w.bits(0, 16); return zlib_wrap(w.finish(), {}); }()),
         "dynamic_counts", nullptr},
        {"cut inside the code-length code", one_pixel_file([] { BitWriter w; w.bits(1, 1); w.bits(2, 2); w.bits(0, 5); w.bits(0, 5); w.bits(15, 4); w.bits(0, 3); return zlib_wrap(w.finish(), {}); }()),
         "code_length_code_short", nullptr},
        {"cut inside the code lengths", one_pixel_file(dynamic_items(257, 1, [](BitWriter& w) { code_length_item(w, 8); })),
         "code_length_symbol", nullptr},
        {"a repeat first", one_pixel_file(dynamic_items(257, 1, [](BitWriter& w) { code_length_item(w, 16); w.bits(0, 2); })),
         "repeat_without_previous", nullptr},
        {"a repeat past the lengths", one_pixel_file(dynamic_items(257, 1, [](BitWriter& w) {
             // Symbol 18 repeats a zero length 11 times plus its 7 extra bits: 11 + 127 = 138,
             // then 11 + 110 = 121. Together that is 259 lengths, one more than the 257 + 1 the
             // header announces.
             code_length_item(w, 18); w.bits(127, 7); code_length_item(w, 18); w.bits(110, 7); })),
         "repeat_too_long", nullptr},
        {"no end-of-block code", one_pixel_file(dynamic_header_only(no_eob, {1, 1})), "no_end_of_block_code", nullptr},
        {"an over-subscribed code", one_pixel_file(dynamic_header_only(oversubscribed, {1, 1})), "huffman_oversubscribed", nullptr},
        {"an incomplete code", one_pixel_file(dynamic_header_only(litlen_lengths(257), {2, 2})), "huffman_incomplete", nullptr},
        // Five 9-bit literals after the 3 header bits end on a byte: the next symbol has no bit.
        {"cut between two symbols", one_pixel_file(zlib_wrap(fixed_block({150, 151, 152, 153, 154}, false), {})),
         "block_data_short", nullptr},
        {"cut inside a literal", one_pixel_file([] { BitWriter w; w.bits(1, 1); w.bits(1, 2); fixed_symbol(w, 10); w.bits(0, 3); return zlib_wrap(w.finish(), {}); }()),
         "bad_symbol", nullptr},
        {"a literal past the rows", one_pixel_file(zlib_wrap(fixed_block({0, 1, 2, 3, 4, 5}), ONE_ROW)), "output_full", nullptr},
        {"length symbol 286", one_pixel_file([] { BitWriter w; w.bits(1, 1); w.bits(1, 2); fixed_symbol(w, 0); fixed_symbol(w, 286); fixed_distance_symbol(w, 0); fixed_symbol(w, 256); return zlib_wrap(w.finish(), {}); }()),
         "bad_length", nullptr},
        {"a match past the rows", one_pixel_file([] { BitWriter w; w.bits(1, 1); w.bits(1, 2); fixed_symbol(w, 0); fixed_match(w, 10, 1); fixed_symbol(w, 256); return zlib_wrap(w.finish(), {}); }()),
         "length_too_long", nullptr},
        {"distance symbol 30", one_pixel_file([] { BitWriter w; w.bits(1, 1); w.bits(1, 2); fixed_symbol(w, 0); fixed_symbol(w, 257); fixed_distance_symbol(w, 30); w.bits(0, 13); fixed_symbol(w, 256); return zlib_wrap(w.finish(), {}); }()),
         "bad_distance", nullptr},
        {"a match before the start", one_pixel_file([] { BitWriter w; w.bits(1, 1); w.bits(1, 2); fixed_match(w, 3, 1); fixed_symbol(w, 256); return zlib_wrap(w.finish(), {}); }()),
         "distance_too_far", nullptr},
        {"a byte before the trailer", one_pixel_file(zlib_wrap(spare, ONE_ROW)), "spare_bytes_before_trailer", nullptr},
        {"four bytes of five", one_pixel_file(zlib_wrap(fixed_block({0, 10, 20, 30}), {0, 10, 20, 30})), "output_short",
         "the image data of frame 0 ends before the frame's last row"},
        {"a wrong Adler-32", one_pixel_file(bad_adler), "adler32",
         "the zlib checksum (Adler-32) of frame 0 is wrong: the data is damaged"},
        {"filter type 5", one_pixel_file(zlib_compress({5, 0, 0, 0, 0})), "filter_type", nullptr},
        // The other pixel formats (taken without the strict flag).
        {"a palette image without PLTE", with_chunks({actl_chunk(1), fctl_chunk(frame), chunk("IDAT", zlib_compress({0, 0})), iend_chunk()}, ihdr_of(8, 3)),
         "plte_missing", nullptr},
        {"PLTE in a greyscale image", with_chunks({chunk("PLTE", {1, 2, 3}), actl_chunk(1), fctl_chunk(frame), chunk("IDAT", zlib_compress({0, 0})), iend_chunk()}, ihdr_of(8, 0)),
         "plte_forbidden", "chunk 2 (PLTE, at byte 33) is a PLTE chunk, which a greyscale image may not have"},
        {"3 colours for 1-bit indices", with_chunks({chunk("PLTE", Bytes(9, 1)), actl_chunk(1), fctl_chunk(frame), chunk("IDAT", zlib_compress({0, 0})), iend_chunk()}, ihdr_of(1, 3)),
         "plte_too_many_entries", nullptr},
        {"two tRNS", with_chunks({chunk("tRNS", {0, 1}), chunk("tRNS", {0, 1}), actl_chunk(1), fctl_chunk(frame), chunk("IDAT", zlib_compress({0, 0})), iend_chunk()}, ihdr_of(8, 0)),
         "trns_repeated", nullptr},
        {"tRNS after IDAT", with_chunks({actl_chunk(1), fctl_chunk(frame), chunk("IDAT", zlib_compress({0, 0})), chunk("tRNS", {0, 1}), iend_chunk()}, ihdr_of(8, 0)),
         "trns_after_idat", nullptr},
        {"tRNS before PLTE", with_chunks({chunk("tRNS", {0}), chunk("PLTE", {1, 2, 3}), actl_chunk(1), fctl_chunk(frame), chunk("IDAT", zlib_compress({0, 0})), iend_chunk()}, ihdr_of(8, 3)),
         "trns_before_plte", nullptr},
        {"a 4-byte tRNS in an RGB image", with_chunks({chunk("tRNS", {0, 1, 0, 2}), actl_chunk(1), fctl_chunk(frame), chunk("IDAT", zlib_compress({0, 0, 0, 0})), iend_chunk()}, ihdr_of(8, 2)),
         "trns_length", nullptr},
        {"tRNS in a greyscale image with alpha", with_chunks({chunk("tRNS", {0, 1}), actl_chunk(1), fctl_chunk(frame), chunk("IDAT", zlib_compress({0, 0, 0})), iend_chunk()}, ihdr_of(8, 4)),
         "trns_chunk", nullptr},
        {"index 1 of a 1-colour palette", with_chunks({chunk("PLTE", {1, 2, 3}), actl_chunk(1), fctl_chunk(frame), chunk("IDAT", zlib_compress({0, 1})), iend_chunk()}, ihdr_of(8, 3)),
         "palette_index", "frame 0 has a pixel whose palette index is past the last PLTE colour"},
        {"16-bit RGBA rows over the buffer",
         [] {
             FctlFields f;
             // A 16-bit RGBA row takes 1 + 2048 * 8 = 16,385 bytes. 1024 such rows, 16,778,240
             // bytes, would fit in the 16,779,264 that an 8-bit frame of 2048 x 2048 needs; the
             // 1025th row does not. The frame's 2,099,200 pixels are well within the pixel budget,
             // so only the row size can refuse it.
             f.width = 2048;
             f.height = 1025;
             return png_file({ihdr_chunk(IhdrFields{2048, 1025, 16, 6, 0, 0, 0}), actl_chunk(1), fctl_chunk(f),
                              chunk("IDAT", zlib_compress({0})), iend_chunk()});
         }(),
         "frame_rows_too_large", nullptr},
    };
}

TEST(EngineReasons, EveryReasonAFileCanMeetIsAnsweredInWords) {
    SKIP_OFF_THE_NATIVE_PLATFORM();
    const NativeOnlyRuns native_only;  // the other platforms do not run these
    // The reasons no file can meet: the request framing (the engine answers a malformed
    // request with status 64), the time (sample mode has a test of its own), compose_* (the walk proves
    // their conditions first), frame_data_too_long (no 16 MiB file holds more than 16 MiB of
    // frame data), expected_size (the largest frame's rows fill the buffer exactly),
    // iend_frame_count (the walk counts the fcTL chunks the timeline counted, to the same IEND).
    // pixel_format is always answered by the finer reason of what the pixels are, and a file
    // over 16 MiB has a test of its own.
    std::set<std::string> met;
    for (const ReasonCase& k : reason_cases()) {
        SCOPED_TRACE(k.what);
        // The case's flags matter for the pixel formats that the engine takes by default: without
        // ENGINE_STRICT a palette or greyscale file would not be refused for its format.
        const EngineAnswer a = ask_engine(k.file, ENGINE_CHECK, k.flags);
        ASSERT_TRUE(a.parsed);
        EXPECT_EQ(a.refused, 1u);
        EXPECT_EQ(a.name, k.name);
        EXPECT_FALSE(a.sentence.empty());
        // A brace in the answer would mean that a sentence's template went out without its chunk
        // or frame filled in.
        EXPECT_EQ(a.sentence.find('{'), std::string::npos) << "a placeholder left: " << a.sentence;
        if (k.sentence != nullptr) {
            EXPECT_EQ(a.sentence, k.sentence);
        }
        // The name recorded is the one the engine gave, not the one the case expected, so a wrong
        // answer does not count as covering the expected reason.
        met.insert(a.name);
        // The sampler refuses every one of them too (the engine answers why).
        EXPECT_EQ(run_process(SAMPLER_PATH, request(k.file, 0.0)).status, 64);
    }
    // Names that need no case above, either because no file can lead to them or because another
    // test meets them. A name listed here is not checked for coverage, so a reason that gets a
    // case should leave the list.
    const std::set<std::string> not_in_this_table = {
        "none", "request_header_short", "request_magic", "time_count_too_large", "image_short",
        "times_short", "input_after_request", "time_count_not_one", "time_not_finite",
        "next_change_not_finite", "request_mode", "request_flags", "compose_canvas", "compose_offsets", "compose_region",
        "compose_ops", "compose_size", "frame_data_too_long", "expected_size", "iend_frame_count",
        "pixel_format", "image_length_too_large"};
    // Every reason in ALL_REASONS must have been met or be listed above. A newly added reason
    // therefore fails this test until it has a case or an entry in the list.
    for (const Reason r : ALL_REASONS) {
        const std::string name = reason_name(r);
        if (not_in_this_table.count(name) == 0) {
            EXPECT_EQ(met.count(name), 1u) << "no case meets " << name;
        }
    }
}

// --- the request ---------------------------------------------------------------------------------

TEST(EngineRequest, AMalformedRequestIsStatus64WithNoOutput) {
    SKIP_OFF_THE_NATIVE_PLATFORM();
    const NativeOnlyRuns native_only;  // the other platforms do not run these
    const Bytes file = animations()[0].file;
    // The request is valid but for the fourth byte of its magic, so nothing else in it can cause
    // the refusal.
    Bytes wrong_magic = engine_request(file, ENGINE_CHECK);
    wrong_magic[3] = '2';
    Bytes missing_byte = engine_request(file, ENGINE_CHECK);
    missing_byte.pop_back();
    Bytes extra_byte = engine_request(file, ENGINE_CHECK);
    extra_byte.push_back(0);
    // The header has 16 bytes, so 15 is the longest piece that is still too short. The last two
    // cases keep a valid header whose length disagrees with the bytes that follow by one, in
    // either direction.
    const std::pair<const char*, Bytes> cases[] = {
        {"nothing", {}},
        {"15 bytes of header", Bytes(wrong_magic.begin(), wrong_magic.begin() + 15)},
        {"the sampler's magic", request(file, 0.0)},
        {"another magic", wrong_magic},
        {"mode 0", engine_request(file, 0)},
        {"mode 4", engine_request(file, 4)},
        {"an unknown flag", engine_request(file, ENGINE_CHECK, 2)},
        {"a byte missing", missing_byte},
        {"a byte after the file", extra_byte},
    };
    for (const auto& [what, bytes] : cases) {
        const ProcessResult r = run_engine(bytes);
        // Status 64 with no output is kept for requests that break the framing. A file the engine
        // refuses ends with status 0 and an answer record, so a client can tell the two apart.
        EXPECT_EQ(r.status, 64) << what;
        EXPECT_TRUE(r.out.empty()) << what;
    }
}

TEST(EngineRequest, AFileTooLargeIsAnsweredFromItsLengthAlone) {
    SKIP_OFF_THE_NATIVE_PLATFORM();
    const NativeOnlyRuns native_only;  // the other platforms do not run these
    Bytes header = engine_request({}, ENGINE_CHECK);
    // One byte more than 16 MiB. It replaces the length field at byte 4 of the header, and no file
    // bytes follow, so the engine has to answer without waiting for them.
    const uint32_t length = 16777217;
    std::memcpy(header.data() + 4, &length, 4);
    const ProcessResult r = run_engine(header);
    ASSERT_EQ(r.status, 0);
    const EngineAnswer a = parse_engine_response(r.out, ENGINE_CHECK);
    EXPECT_EQ(a.name, "image_length_too_large");
    EXPECT_EQ(a.sentence, "the file is larger than 16 MiB (16,777,216 bytes), the most the sampler reads");
    // Bytes of such a file after the header are a malformed request.
    header.push_back(0);
    EXPECT_EQ(run_engine(header).status, 64);
}

TEST(EngineImage, ADamagedImageIsRefusedWith65) {
    SKIP_OFF_THE_NATIVE_PLATFORM();
    const NativeOnlyRuns native_only;  // the other platforms do not run these
    Bytes exe = process_detail::read_file(ENGINE_PATH);
    const Bytes image = process_detail::read_file(ENGINE_IMAGE_PATH);
    ModuleImageHeader h;
    std::memcpy(&h, image.data(), sizeof h);
    // The block size recorded in the image must equal the size of the block the engine's runner
    // reserves; the two are built separately and meet only here.
    EXPECT_EQ(h.context_size, static_cast<uint32_t>(ENGINE_BLOCK_SIZE)) << "the image names the engine's block";
    // The image's place in the executable is found by its content, so the test needs no symbol or
    // section table. If the bytes are not there, the test stops before anything is written to
    // disk.
    const auto at = std::search(exe.begin(), exe.end(), image.begin(), image.end());
    ASSERT_NE(at, exe.end()) << "the image is embedded as built";
    // One flipped bit, 300 bytes into the image, leaves the runner's own code as it was: the
    // process starts normally and it is the runner's check of the image that must refuse.
    at[300] ^= 1;
    const std::string path = process_detail::temp_path();
    // The stream is a temporary, so the file is flushed and closed when this statement ends. Kept
    // open for writing, it could not be executed: Linux refuses that with ETXTBSY.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(exe.data()), static_cast<std::streamsize>(exe.size()));
    // A file created through a stream has no execute permission, so it is added before the run.
    chmod(path.c_str(), 0700);
    const ProcessResult r = run_process(path, engine_request(animations()[0].file, ENGINE_CHECK));
    EXPECT_EQ(r.status, 65);
    EXPECT_TRUE(r.out.empty());
    unlink(path.c_str());
}

}  // namespace
