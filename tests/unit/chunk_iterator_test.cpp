// The chunk iterator, and the three walks built on it side by side: the timing scan, the
// engine's acTL search and the chunk walker, each with its own rule at the same damage.
#include <gtest/gtest.h>

#include "checked/context_block.h"
#include "engine/file_kind.h"
#include "frame/frame.h"
#include "pipeline/timeline.h"
#include "png/chunk_iterator.h"
#include "png/chunk_walker.h"
#include "tests/support/apng_writer.h"
#include "tests/support/module_harness.h"

namespace {

TEST(ChunkIterator, PlacesEveryPartOfEachChunkAndStopsShortOfAHeader) {
    // The signature, a chunk of 5 data bytes, one of none, then 11 bytes: too few for a chunk.
    Bytes file = png_signature();
    for (const Bytes& part : {chunk("tEXt", {1, 2, 3, 4, 5}), chunk("abCD", {}), Bytes(11, 0)})
        file.insert(file.end(), part.begin(), part.end());
    ModuleHarness h;
    h.set_image(file);
    Ctx& c = h.ctx();

    struct Expected {
        int64_t pos, length, type, data, crc, next;
    } const expected[] = {
        {8, 5, chunk_type_code("tEXt"), 16, 21, 25},
        {25, 0, chunk_type_code("abCD"), 33, 33, 37},
    };
    ChunkIterator it{FIRST_CHUNK};
    for (const Expected& e : expected) {
        ASSERT_TRUE(it.read_header(c)) << e.pos;
        EXPECT_EQ(it.pos, e.pos);
        EXPECT_EQ(it.length, e.length);
        EXPECT_EQ(it.type, e.type);
        EXPECT_EQ(it.data, e.data);
        EXPECT_EQ(it.crc, e.crc);
        EXPECT_EQ(it.next, e.next);
        EXPECT_TRUE(it.fits(c));
        it.advance();
    }
    EXPECT_FALSE(it.read_header(c));
    EXPECT_EQ(it.pos, 37);
    // One more byte and a header of length 0 fits exactly, its CRC the data's last bytes.
    file.push_back(0);
    h.set_image(file);
    ASSERT_TRUE(it.read_header(c));
    EXPECT_EQ(it.next, static_cast<int64_t>(file.size()));
    EXPECT_TRUE(it.fits(c));
}

TEST(ChunkIterator, TheLargestLengthAtTheAreasEndRunsPastWithoutATrap) {
    ModuleHarness h;
    ContextBlock& cb = h.block();
    cb.image_length = IMAGE_AREA_SIZE;
    const int64_t pos = IMAGE_AREA_SIZE - CHUNK_FRAME_BYTES;
    std::memset(cb.image_bytes + pos, 0xFF, 4);
    ChunkIterator it{pos};
    ASSERT_TRUE(it.read_header(h.ctx()));
    EXPECT_EQ(it.length, 0xFFFFFFFF);
    EXPECT_EQ(it.next, pos + 12 + 0xFFFFFFFF);
    EXPECT_FALSE(it.fits(h.ctx()));
}

// What each walk makes of the same file: the frames the timing scan counts, whether the
// engine finds an acTL, and the walker's verdict.
TEST(ChunkWalks, EachKeepsItsOwnRuleAtTheSameDamage) {
    FctlFields f0;
    f0.width = 2, f0.height = 2;
    const Bytes actl = actl_chunk(1), fctl0 = fctl_chunk(f0), iend = iend_chunk();
    const Bytes idat = chunk("IDAT", image_data(2, 2, solid(2, 2, 10, 20, 30, 255)));
    Bytes overrun = chunk("tEXt", {1, 2, 3});
    overrun[3] = 200;  // the length runs past the end of the data
    Bytes longest = chunk("tEXt", {});
    std::fill(longest.begin(), longest.begin() + 4, 0xFF);
    auto file = [](std::vector<Bytes> chunks, Bytes tail = {}) {
        chunks.insert(chunks.begin(), ihdr_chunk(2, 2));
        Bytes png = png_file(chunks);
        png.insert(png.end(), tail.begin(), tail.end());
        return png;
    };
    struct Case {
        const char* what;
        Bytes png;
        int64_t timeline_frames;
        bool has_actl;
        Reason walker;  // none: accepted
    } const cases[] = {
        {"a whole file", file({actl, fctl0, idat, iend}), 1, true, Reason::none},
        {"a chunk runs past the data before the acTL", file({overrun, actl, fctl0, idat, iend}), 0, false,
         Reason::chunk_data_past_end},
        {"a chunk runs past the data after the fcTL", file({actl, fctl0, overrun, idat, iend}), 1, true,
         Reason::chunk_data_past_end},
        {"the largest length before the acTL", file({longest, actl, fctl0, idat, iend}), 0, false,
         Reason::chunk_data_past_end},
        {"the acTL after IEND", file({fctl0, idat, iend, actl}), 1, false, Reason::fctl_before_actl},
        {"no IEND, 11 bytes after the last chunk", file({actl, fctl0, idat}, Bytes(11, 0)), 1, true,
         Reason::chunk_header_past_end},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ModuleHarness h;
        h.set_image(k.png);
        Ctx& c = h.ctx();
        ASSERT_EQ(validate_png_header(c), 0);
        ASSERT_EQ(build_timeline(c), 0);
        EXPECT_EQ(h.block().frame_count, k.timeline_frames);
        EXPECT_EQ(has_actl_chunk(c), k.has_actl);
        h.block().frame_count = 1;  // what the acTL says, so that the walker meets its own rule
        EXPECT_EQ(walk_chunks(c, 0), k.walker == Reason::none ? 0 : 64);
        EXPECT_EQ(h.reason(), k.walker);
    }
}

}  // namespace
