// The chunk walker through whole requests: every order and numbering rule, the default image,
// rendering through the selected frame, and the pixel budget.
#include <gtest/gtest.h>

#include <array>

#include "tests/support/apng_writer.h"
#include "tests/support/module_harness.h"

namespace {

using Pixel = std::array<uint8_t, 4>;

// Only the sequence number, region, dispose and blend are set here. Everything else in FctlFields
// keeps its default, and the timed cases below lean on that: with the default timing, 0.15 must
// fall in frame 1 and 0.25 in frame 2.
FctlFields fctl(uint32_t seq, uint32_t w, uint32_t h, uint32_t x = 0, uint32_t y = 0, uint8_t dispose = 0,
                uint8_t blend = 0) {
    FctlFields f;
    f.sequence = seq, f.width = w, f.height = h, f.x = x, f.y = y, f.dispose = dispose, f.blend = blend;
    return f;
}

// The parts of a valid 2 x 2 animation of two frames, to be rearranged by the cases.
struct Parts {
    Bytes ihdr = ihdr_chunk(2, 2);
    Bytes actl = actl_chunk(2);
    // The digit in fctl0, fctl1 and fdat2 is the chunk's sequence number. fcTL and fdAT share one
    // running count, while acTL and IDAT carry no number, so moving or dropping a numbered part
    // breaks the count unless the others are renumbered.
    Bytes fctl0 = fctl_chunk(fctl(0, 2, 2));
    Bytes idat = chunk("IDAT", image_data(2, 2, solid(2, 2, 10, 20, 30, 255)));
    // Frame 1 is a single pixel at (1,1), the bottom right corner of the canvas.
    Bytes fctl1 = fctl_chunk(fctl(1, 1, 1, 1, 1));
    Bytes fdat2 = fdat_chunk(2, image_data(1, 1, {200, 100, 50, 255}));
    Bytes iend = iend_chunk();
    // Puts IHDR in front and adds nothing else, so the caller lists all later chunks, IEND
    // included. That lets a case leave out IEND or put a second IHDR in the middle.
    Bytes file(std::vector<Bytes> middle) const {
        std::vector<Bytes> all = {ihdr};
        all.insert(all.end(), middle.begin(), middle.end());
        return png_file(all);
    }
    Bytes standard() const { return file({actl, fctl0, idat, fctl1, fdat2, iend}); }
};

// What one request leaves behind. The cases expect status 0 with Reason::none for an accepted file
// and status 64 with a specific reason for a refused one.
struct RunResult {
    int64_t status;
    Reason reason;
    Bytes out;
};

// Uses a new harness per call, so no state carries over from one case to the next. The default
// time 0.0 selects frame 0, which means that a fault found in a later frame was found in data the
// answer does not need.
RunResult run(const Bytes& png, double time = 0.0) {
    ModuleHarness h;
    RunResult r;
    r.status = h.run_main(request(png, time));
    r.reason = h.reason();
    r.out = h.output();
    return r;
}

// Reads one RGBA pixel from a response: a 32-byte header, then rows from the top with no padding.
// At width 2, pixel (1,0) starts at 32 + 4 * (0 * 2 + 1) = 36. The offset is not checked against
// the size, so the status must be asserted to be 0 first.
Pixel pixel(const Bytes& response, int64_t width, int64_t x, int64_t y) {
    Pixel p;
    std::memcpy(p.data(), response.data() + 32 + 4 * (y * width + x), 4);
    return p;
}

TEST(ChunkWalker, OrderAndNumberingRules) {
    const Parts p;
    const Bytes split_idat_data = image_data(2, 2, solid(2, 2, 10, 20, 30, 255));
    // The cut after 5 bytes falls inside the zlib stream, past its 2-byte header. Joined again,
    // the two chunks give the same stream, so what lies between them decides whether the file is
    // accepted.
    const Bytes idat_a = chunk("IDAT", Bytes(split_idat_data.begin(), split_idat_data.begin() + 5));
    const Bytes idat_b = chunk("IDAT", Bytes(split_idat_data.begin() + 5, split_idat_data.end()));
    Bytes actl9_data(9, 0);
    // Bytes 0 to 3 are num_frames, big-endian, so this says 2 frames. The count agrees with the
    // file and the length of 9 is the one thing wrong.
    actl9_data[3] = 2;
    Bytes iend_with_data = chunk("IEND", {0});
    Bytes broken_fdat = p.fdat2;
    // The last byte of a chunk belongs to its CRC. Flipping a bit there leaves the frame data
    // intact, so the refusal must come from the CRC check and not from the decoder.
    broken_fdat[broken_fdat.size() - 1] ^= 1;
    Bytes overrun = p.fdat2;
    // Byte 3 is the low byte of the big-endian length field, so the chunk now claims 127 bytes.
    overrun[3] = 0x7F;  // length past the end of the data
    // These two differ from fctl1 in one field each. The defined values are 0 to 2 for dispose_op
    // and 0 to 1 for blend_op, so 3 and 2 are the first values out of range.
    FctlFields bad_dispose = fctl(1, 1, 1, 1, 1, 3);
    FctlFields bad_blend = fctl(1, 1, 1, 1, 1, 0, 2);
    // Holds the 4-byte sequence number and no image data. It still uses up number 2, which is why
    // the chunk that carries the real data after it is numbered 3.
    const Bytes empty_fdat = fdat_chunk(2, {});
    const Bytes fdat3 = fdat_chunk(3, image_data(1, 1, {200, 100, 50, 255}));
    // fcTL chunks one byte longer and shorter than 26; the timing scan passes over them, so
    // the frames it counts still match acTL and the walk is the one to refuse them.
    Bytes fctl1_27 = fctl_data(fctl(1, 1, 1, 1, 1));
    fctl1_27.push_back(0);
    Bytes fctl1_25 = fctl_data(fctl(1, 1, 1, 1, 1));
    fctl1_25.pop_back();

    // Each row names the exact reason, so a row also fixes which check speaks first when a file
    // breaks several rules. Rows with a single fcTL after acTL use actl_chunk(1), because
    // otherwise the frame count mismatch could be reported in place of the fault under test. When
    // adding a row, keep the rest of the file valid: matching frame count, unbroken numbering and
    // correct CRCs.
    struct Case {
        const char* name;
        Bytes png;
        Reason reason;
    } cases[] = {
        {"the standard file", p.standard(), Reason::none},
        {"still PNG", p.file({p.idat, p.iend}), Reason::no_frames},
        {"fcTL without acTL", p.file({p.fctl0, p.idat, p.fctl1, p.fdat2, p.iend}), Reason::fctl_before_actl},
        {"fcTL without acTL, IDAT first", p.file({p.idat, p.fctl0, p.iend}), Reason::idat_before_actl},
        {"second acTL", p.file({p.actl, p.actl, p.fctl0, p.idat, p.fctl1, p.fdat2, p.iend}), Reason::actl_repeated},
        {"acTL after IDAT", p.file({p.actl, p.fctl0, p.idat, p.actl, p.fctl1, p.fdat2, p.iend}), Reason::actl_repeated},
        {"acTL of length 9", p.file({chunk("acTL", actl9_data), p.fctl0, p.idat, p.fctl1, p.fdat2, p.iend}), Reason::actl_length},
        {"acTL num_frames 3", p.file({actl_chunk(3), p.fctl0, p.idat, p.fctl1, p.fdat2, p.iend}), Reason::actl_frame_count},
        {"an fcTL of 27 bytes", p.file({p.actl, p.fctl0, p.idat, chunk("fcTL", fctl1_27), p.fctl1, p.fdat2, p.iend}), Reason::fctl_length},
        {"an fcTL of 25 bytes", p.file({p.actl, p.fctl0, p.idat, chunk("fcTL", fctl1_25), p.fctl1, p.fdat2, p.iend}), Reason::fctl_length},
        {"first fcTL numbered 1", p.file({p.actl, fctl_chunk(fctl(1, 2, 2)), p.idat, fctl_chunk(fctl(2, 1, 1)), fdat_chunk(3, {}), p.iend}), Reason::sequence_number},
        {"sequence gap", p.file({p.actl, p.fctl0, p.idat, fctl_chunk(fctl(2, 1, 1)), fdat_chunk(3, {}), p.iend}), Reason::sequence_number},
        {"sequence repeat", p.file({p.actl, p.fctl0, p.idat, p.fctl1, fdat_chunk(1, {}), p.iend}), Reason::sequence_number},
        {"two fcTL before IDAT", p.file({p.actl, p.fctl0, fctl_chunk(fctl(1, 2, 2)), p.idat, p.iend}), Reason::fctl_repeated_before_idat},
        {"first fcTL narrower than IHDR", p.file({p.actl, fctl_chunk(fctl(0, 1, 2)), p.idat, p.fctl1, p.fdat2, p.iend}), Reason::first_fctl_size},
        {"first fcTL shorter than IHDR", p.file({p.actl, fctl_chunk(fctl(0, 2, 1)), p.idat, p.fctl1, p.fdat2, p.iend}), Reason::first_fctl_size},
        {"IDAT, tEXt, IDAT", p.file({p.actl, p.fctl0, idat_a, chunk("tEXt", {'a', 0, 'b'}), idat_b, p.fctl1, p.fdat2, p.iend}), Reason::idat_not_consecutive},
        {"IDAT split in two", p.file({p.actl, p.fctl0, idat_a, idat_b, p.fctl1, p.fdat2, p.iend}), Reason::none},
        {"fdAT before the fcTL after IDAT", p.file({actl_chunk(1), p.fctl0, p.idat, fdat_chunk(1, {}), p.iend}), Reason::fdat_before_fctl},
        {"fdAT of length 3", p.file({p.actl, p.fctl0, p.idat, p.fctl1, chunk("fdAT", {0, 0, 2}), p.iend}), Reason::fdat_length},
        {"fdAT of length 4 adds nothing", p.file({p.actl, p.fctl0, p.idat, p.fctl1, empty_fdat, fdat3, p.iend}), Reason::none},
        {"a frame of empty fdAT only", p.file({p.actl, p.fctl0, p.idat, p.fctl1, empty_fdat, p.iend}), Reason::zlib_length},
        {"a frame with no data", p.file({p.actl, p.fctl0, p.idat, p.fctl1, p.iend}), Reason::zlib_length},
        {"PLTE of 768", p.file({chunk("PLTE", Bytes(768, 1)), p.actl, p.fctl0, p.idat, p.fctl1, p.fdat2, p.iend}), Reason::none},
        {"PLTE of 0", p.file({chunk("PLTE", {}), p.actl, p.fctl0, p.idat, p.fctl1, p.fdat2, p.iend}), Reason::plte_length},
        {"PLTE of 771", p.file({chunk("PLTE", Bytes(771, 1)), p.actl, p.fctl0, p.idat, p.fctl1, p.fdat2, p.iend}), Reason::plte_length},
        {"PLTE of 4", p.file({chunk("PLTE", Bytes(4, 1)), p.actl, p.fctl0, p.idat, p.fctl1, p.fdat2, p.iend}), Reason::plte_length},
        {"PLTE after IDAT", p.file({p.actl, p.fctl0, p.idat, chunk("PLTE", Bytes(3, 1)), p.fctl1, p.fdat2, p.iend}), Reason::plte_after_idat},
        {"PLTE twice", p.file({chunk("PLTE", Bytes(3, 1)), chunk("PLTE", Bytes(3, 1)), p.actl, p.fctl0, p.idat, p.fctl1, p.fdat2, p.iend}), Reason::plte_repeated},
        {"tRNS before IDAT", p.file({chunk("tRNS", {1}), p.actl, p.fctl0, p.idat, p.fctl1, p.fdat2, p.iend}), Reason::trns_chunk},
        {"tRNS at the end", p.file({p.actl, p.fctl0, p.idat, p.fctl1, p.fdat2, chunk("tRNS", {1}), p.iend}), Reason::trns_chunk},
        {"a digit in a type", p.file({p.actl, chunk("tE5t", {}), p.fctl0, p.idat, p.fctl1, p.fdat2, p.iend}), Reason::chunk_type_letters},
        {"a digit first", p.file({p.actl, chunk("1EXt", {}), p.fctl0, p.idat, p.fctl1, p.fdat2, p.iend}), Reason::chunk_type_letters},
        {"a non-ASCII byte", p.file({p.actl, chunk("t\xE9Xt", {}), p.fctl0, p.idat, p.fctl1, p.fdat2, p.iend}), Reason::chunk_type_letters},
        {"unknown critical chunk", p.file({p.actl, chunk("ABCD", {}), p.fctl0, p.idat, p.fctl1, p.fdat2, p.iend}), Reason::unknown_critical_chunk},
        {"second IHDR", p.file({p.actl, p.ihdr, p.fctl0, p.idat, p.fctl1, p.fdat2, p.iend}), Reason::unknown_critical_chunk},
        {"unknown ancillary chunk skipped", p.file({p.actl, chunk("zzZz", {1, 2, 3}), p.fctl0, p.idat, p.fctl1, chunk("teXt", {}), p.fdat2, p.iend}), Reason::none},
        {"wrong CRC after the selected frame", p.file({p.actl, p.fctl0, p.idat, p.fctl1, p.fdat2, chunk("zzZz", {1}, 1), p.iend}), Reason::chunk_crc},
        {"one byte after IEND", [&] { Bytes f = p.standard(); f.push_back(0); return f; }(), Reason::iend_not_last},
        {"IEND with data", p.file({p.actl, p.fctl0, p.idat, p.fctl1, p.fdat2, iend_with_data}), Reason::iend_length},
        {"no IEND", p.file({p.actl, p.fctl0, p.idat, p.fctl1, p.fdat2}), Reason::chunk_header_past_end},
        {"a chunk past the end of the data", p.file({p.actl, p.fctl0, p.idat, p.fctl1, overrun}), Reason::chunk_data_past_end},
        {"no IDAT", p.file({actl_chunk(1), p.fctl0, p.iend}), Reason::no_idat},
        {"dispose_op 3 after the target", p.file({p.actl, p.fctl0, p.idat, fctl_chunk(bad_dispose), p.fdat2, p.iend}), Reason::frame_ops},
        {"blend_op 2 after the target", p.file({p.actl, p.fctl0, p.idat, fctl_chunk(bad_blend), p.fdat2, p.iend}), Reason::frame_ops},
        {"corrupt last frame, target 0", p.file({p.actl, p.fctl0, p.idat, p.fctl1, broken_fdat, p.iend}), Reason::chunk_crc},
    };
    // Runs at time 0.0, so the rows with a fault in frame 1 or later prove that the walk goes on
    // to the end of the file after the selected frame.
    for (const Case& k : cases) {
        const RunResult r = run(k.png);
        // All refusals share status 64, so the status alone cannot show which rule fired; the
        // reason compared next does. EXPECT lets the remaining rows run after a failure, and the
        // name tells them apart.
        EXPECT_EQ(r.status, k.reason == Reason::none ? 0 : 64) << k.name;
        EXPECT_EQ(r.reason, k.reason) << k.name;
    }
}

// Here the chunks themselves are well formed and the damage is inside the compressed data, so
// frame 1 has to be inflated and unfiltered even though time 0.0 shows frame 0.
TEST(ChunkWalker, FaultInTheLastFramesDataRejectsFrameZero) {
    const Parts p;
    // The stream is damaged before fdat_chunk wraps it, so the chunk CRC covers the damaged bytes
    // and agrees with them. In broken_fdat above it is the other way round.
    Bytes z = image_data(1, 1, {200, 100, 50, 255});
    z.back() ^= 1;  // Adler-32
    const RunResult bad_adler = run(p.file({p.actl, p.fctl0, p.idat, p.fctl1, fdat_chunk(2, z), p.iend}), 0.0);
    EXPECT_EQ(bad_adler.status, 64);
    EXPECT_EQ(bad_adler.reason, Reason::adler32);
    // One row of a 1 x 1 RGBA image: a filter byte and 4 sample bytes. The length is right, but
    // PNG defines filter types 0 to 4, so 5 must be refused.
    Bytes filter5 = {5, 200, 100, 50, 255};
    const RunResult bad_filter =
        run(p.file({p.actl, p.fctl0, p.idat, p.fctl1, fdat_chunk(2, zlib_compress(filter5)), p.iend}), 0.0);
    EXPECT_EQ(bad_filter.reason, Reason::filter_type);
}

// An IDAT ahead of the first fcTL is the default image and not a frame. acTL therefore counts 1,
// and the fcTL that follows may be smaller than the canvas, which the first_fctl_size rows forbid
// when fcTL comes before IDAT.
TEST(ChunkWalker, DefaultImageIsDecodedButNotShown) {
    const Parts p;
    FctlFields f0 = fctl(0, 1, 1, 1, 0);
    const Bytes png = p.file({actl_chunk(1), p.idat, fctl_chunk(f0), fdat_chunk(1, image_data(1, 1, {7, 7, 7, 255})), p.iend});
    const RunResult r = run(png);
    ASSERT_EQ(r.status, 0) << r.reason;
    EXPECT_EQ(pixel(r.out, 2, 1, 0), (Pixel{7, 7, 7, 255}));
    EXPECT_EQ(pixel(r.out, 2, 0, 0), (Pixel{0, 0, 0, 0}));  // the IDAT image never reaches the canvas
    // Its data is validated all the same.
    Bytes broken = chunk("IDAT", zlib_compress({9, 9}));
    // The stream inflates to 2 bytes where a 2 x 2 RGBA image needs 2 * (1 + 2 * 4) = 18, so it
    // ends short. The frame behind it is valid, so the refusal can come from the default image
    // alone.
    EXPECT_EQ(run(p.file({actl_chunk(1), broken, fctl_chunk(f0), fdat_chunk(1, image_data(1, 1, {7, 7, 7, 255})), p.iend})).reason,
              Reason::output_short);
}

// Frame 0: the 2 x 1 background (SOURCE). Frame 1: one pixel at (1,0) with the given
// dispose and blend. Frame 2: one pixel at (0,0), SOURCE.
Bytes disposal_animation(uint8_t dispose, uint8_t blend) {
    // The sequence numbers run 0, 1, 2, 3, 4 over fcTL, fcTL, fdAT, fcTL, fdAT; the IDAT of frame
    // 0 takes none. Frame 2 draws at (0,0) and leaves (1,0) alone, so that pixel still shows what
    // the disposal of frame 1 left there.
    return png_file({ihdr_chunk(2, 1), actl_chunk(3), fctl_chunk(fctl(0, 2, 1)),
                     chunk("IDAT", image_data(2, 1, {10, 20, 30, 255, 40, 50, 60, 255})),
                     fctl_chunk(fctl(1, 1, 1, 1, 0, dispose, blend)), fdat_chunk(2, image_data(1, 1, {255, 0, 0, 128})),
                     fctl_chunk(fctl(3, 1, 1, 0, 0)), fdat_chunk(4, image_data(1, 1, {1, 2, 3, 4})), iend_chunk()});
}

TEST(ChunkWalker, DisposalAndBlendAcrossFrames) {
    const Pixel bg1 = {40, 50, 60, 255};
    const Pixel src = {255, 0, 0, 128};
    // Exact blending gives red (255 * 128 + 40 * 127) / 255 = 147.9, green 24.9, blue 29.9 and
    // alpha 255. The expected bytes are lower than a rounded result of (148, 25, 30, 255), so this
    // pins the module's own arithmetic to the byte.
    const Pixel over = {147, 24, 29, 254};  // (255,0,0,128) over (40,50,60,255)
    for (uint8_t dispose : {0, 1, 2}) {
        for (uint8_t blend : {0, 1}) {
            const Bytes png = disposal_animation(dispose, blend);
            // blend_op 0 replaces the canvas pixel, alpha included; blend_op 1 composites over it.
            const Pixel drawn = blend == 0 ? src : over;
            // Target 1: drawn whatever its dispose_op.
            const RunResult at1 = run(png, 0.15);
            ASSERT_EQ(at1.status, 0);
            EXPECT_EQ(pixel(at1.out, 2, 1, 0), drawn) << int(dispose) << "/" << int(blend);
            EXPECT_EQ(pixel(at1.out, 2, 0, 0), (Pixel{10, 20, 30, 255}));
            // Target 2: frame 1 has been displayed and disposed.
            const RunResult at2 = run(png, 0.25);
            ASSERT_EQ(at2.status, 0);
            // dispose_op 0 keeps what was drawn, 1 clears the region to transparent black, and 2
            // restores what the region held before frame 1, the background pixel. The blend
            // therefore shows in this pixel for dispose_op 0 only.
            const Pixel after = dispose == 0 ? drawn : dispose == 1 ? Pixel{0, 0, 0, 0} : bg1;
            EXPECT_EQ(pixel(at2.out, 2, 1, 0), after) << int(dispose) << "/" << int(blend);
            // Frame 2 uses SOURCE, so its alpha of 4 is stored as it is and not blended with the
            // opaque background.
            EXPECT_EQ(pixel(at2.out, 2, 0, 0), (Pixel{1, 2, 3, 4}));
        }
    }
}

// Frame 0 has dispose_op 2 but no earlier frame to go back to, so the canvas returns to its
// initial transparent black. Frame 1 covers (1,0), which leaves (0,0) to show the effect: without
// the disposal it would still be (10, 20, 30, 255).
TEST(ChunkWalker, FirstFrameDisposedToPreviousLeavesTransparentBlack) {
    const Bytes png = png_file({ihdr_chunk(2, 1), actl_chunk(2), fctl_chunk(fctl(0, 2, 1, 0, 0, 2)),
                                chunk("IDAT", image_data(2, 1, {10, 20, 30, 255, 40, 50, 60, 255})),
                                fctl_chunk(fctl(1, 1, 1, 1, 0)), fdat_chunk(2, image_data(1, 1, {5, 6, 7, 8})), iend_chunk()});
    const RunResult r = run(png, 0.15);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(pixel(r.out, 2, 0, 0), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(pixel(r.out, 2, 1, 0), (Pixel{5, 6, 7, 8}));
}

TEST(ChunkWalker, FrameRegions) {
    // The canvas is 2 x 2. The large values guard against sums that wrap in 32 bits: 0xFFFFFFFF +
    // 3 becomes 2, which would seem to fit the canvas exactly, and 0xFFFFFFFF + 1 becomes 0.
    struct Case {
        const char* name;
        uint32_t w, h, x, y;
        Reason reason;
    } cases[] = {
        {"touching the right and bottom edges", 1, 1, 1, 1, Reason::none},
        {"one column past the edge", 2, 1, 1, 0, Reason::frame_region},
        {"one row past the edge", 1, 2, 0, 1, Reason::frame_region},
        {"width 0", 0, 1, 0, 0, Reason::frame_region},
        {"height 0", 1, 0, 0, 0, Reason::frame_region},
        {"x offset beyond the canvas", 1, 1, 3, 0, Reason::frame_region},
        {"width near 2^32", 0xFFFFFFFF, 1, 0, 0, Reason::frame_region},
        {"height near 2^32", 1, 0xFFFFFFFF, 0, 0, Reason::frame_region},
        {"x offset near 2^32", 1, 1, 0xFFFFFFFF, 0, Reason::frame_region},
        {"y offset near 2^32", 1, 1, 0, 0xFFFFFFFF, Reason::frame_region},
        {"width and offset wrapping to 2", 0xFFFFFFFF, 1, 3, 0, Reason::frame_region},
    };
    const Parts p;
    for (const Case& k : cases) {
        // The data is that of a 1 x 1 image whatever the row's size. In the refused rows
        // frame_region must therefore be reported ahead of any mismatch between the region and its
        // data.
        const Bytes png = p.file({p.actl, p.fctl0, p.idat, fctl_chunk(fctl(1, k.w, k.h, k.x, k.y)),
                                  fdat_chunk(2, image_data(1, 1, {1, 1, 1, 1})), p.iend});
        const RunResult r = run(png);
        EXPECT_EQ(r.reason, k.reason) << k.name;
    }
}

// Builds an animation whose frames all cover a 2048 x 2048 canvas, so the image count alone
// decides how many pixels are decoded. With a default image there is one more image than there are
// frames.
Bytes full_frames(int frames, bool default_image) {
    const Bytes z = image_data(2048, 2048, solid(2048, 2048, 1, 2, 3, 255));
    std::vector<Bytes> chunks = {ihdr_chunk(2048, 2048), actl_chunk(static_cast<uint32_t>(frames))};
    uint32_t seq = 0;
    if (default_image) chunks.push_back(chunk("IDAT", z));
    for (int i = 0; i < frames; ++i) {
        chunks.push_back(fctl_chunk(fctl(seq++, 2048, 2048)));
        // Without a default image, frame 0 takes its data from IDAT, which uses no sequence
        // number: two frames are numbered 0, then 1 and 2. With one, frame 0 needs an fdAT and the
        // numbers are 0, 1, 2, 3.
        if (i == 0 && !default_image)
            chunks.push_back(chunk("IDAT", z));
        else
            chunks.push_back(fdat_chunk(seq++, z));
    }
    chunks.push_back(iend_chunk());
    return png_file(chunks);
}

// Each image has 2048 * 2048 = 4,194,304 pixels. Four of them, 16,777,216 pixels, are accepted and
// a fifth is refused, although time 0.0 shows frame 0. The default image counts too: 3 frames plus
// it pass, 4 frames plus it do not.
TEST(PixelBudget, FourFullCanvasImages) {
    EXPECT_EQ(run(full_frames(4, false)).status, 0);
    const RunResult fifth = run(full_frames(5, false));
    EXPECT_EQ(fifth.reason, Reason::pixel_budget);
    const RunResult with_default = run(full_frames(4, true));
    EXPECT_EQ(with_default.reason, Reason::pixel_budget);
    EXPECT_EQ(run(full_frames(3, true)).status, 0);
}

}  // namespace
