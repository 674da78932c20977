// Big-endian readers, the chunk CRC and the signature/IHDR validation.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "png/png_header.h"
#include "tests/support/apng_writer.h"
#include "tests/support/module_harness.h"

namespace {

int64_t validate(ModuleHarness& h, const Bytes& png) {
    h.set_image(png);
    EXPECT_EQ(build_crc_table(h.ctx()), 0);
    return validate_png_header(h.ctx());
}

Bytes header_with(const IhdrFields& f) { return png_file({ihdr_chunk(f)}); }

TEST(PngHeader, Rejections) {
    Bytes good = header_with({});
    Bytes bad_sig = good;
    bad_sig[7] = 11;
    Bytes bad_len = good;
    bad_len[11] = 14;
    Bytes lower_type = png_signature();
    {
        Bytes d = {0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0};
        append(lower_type, chunk("IHDr", d));
    }
    // CRC computed over the length field as well.
    Bytes crc_with_length = good;
    {
        const uint32_t wrong = png_crc(crc_with_length.data() + 8, 21);
        for (int k = 0; k < 4; ++k) crc_with_length[29 + k] = static_cast<uint8_t>(wrong >> (24 - 8 * k));
    }
    Bytes bad_crc = good;
    bad_crc[32] ^= 1;

    struct Case {
        const char* name;
        Bytes png;
        Reason reason;
    } cases[] = {
        {"32 bytes", Bytes(good.begin(), good.begin() + 32), Reason::png_too_short},
        {"signature", bad_sig, Reason::png_signature},
        {"IHDR length 14", bad_len, Reason::ihdr_length},
        {"type IHDr", lower_type, Reason::ihdr_type},
        {"CRC over length and type", crc_with_length, Reason::ihdr_crc},
        {"CRC flipped", bad_crc, Reason::ihdr_crc},
        {"width 0", header_with({0, 1}), Reason::canvas_size},
        {"height 0", header_with({1, 0}), Reason::canvas_size},
        {"width 2049", header_with({2049, 1}), Reason::canvas_size},
        {"height 2049", header_with({1, 2049}), Reason::canvas_size},
        {"width 2^32 - 1", header_with({0xFFFFFFFF, 1}), Reason::canvas_size},
        {"bit depth 16", header_with({1, 1, 16}), Reason::pixel_format},
        {"colour type 2", header_with({1, 1, 8, 2}), Reason::pixel_format},
        {"colour type 3", header_with({1, 1, 8, 3}), Reason::pixel_format},
        {"compression 1", header_with({1, 1, 8, 6, 1}), Reason::pixel_format},
        {"filter method 1", header_with({1, 1, 8, 6, 0, 1}), Reason::pixel_format},
        {"interlace 1", header_with({1, 1, 8, 6, 0, 0, 1}), Reason::pixel_format},
    };
    for (const Case& k : cases) {
        ModuleHarness h;
        EXPECT_EQ(validate(h, k.png), 64) << k.name;
        EXPECT_EQ(h.reason(), k.reason) << k.name;
    }
}

TEST(PngHeader, AcceptedSizes) {
    for (uint32_t side : {1u, 2048u}) {
        ModuleHarness h;
        const Bytes png = header_with({side, side});
        ASSERT_EQ(png.size(), 33u);
        EXPECT_EQ(validate(h, png), 0);
        EXPECT_EQ(h.block().canvas_width, side);
        EXPECT_EQ(h.block().canvas_height, side);
    }
    ModuleHarness h;
    EXPECT_EQ(validate(h, header_with({2048, 1})), 0);
    EXPECT_EQ(h.block().canvas_width, 2048);
    EXPECT_EQ(h.block().canvas_height, 1);
}

TEST(PngHeader, ShortImageReadsNothing) {
    ModuleHarness h;
    // 32 bytes of garbage: rejected on the length alone, whatever they hold.
    EXPECT_EQ(validate(h, Bytes(32, 0xFF)), 64);
    EXPECT_EQ(h.reason(), Reason::png_too_short);
}

TEST(BigEndianReaders, ValuesAndBounds) {
    ModuleHarness h;
    h.set_image({0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34});
    EXPECT_EQ(read_u32_be(h.ctx(), 0), 4294967295);
    EXPECT_EQ(read_u16_be(h.ctx(), 4), 0x1234);
    EXPECT_EQ(read_u32_be(h.ctx(), 2), 0xFFFF1234);
    // Past the data but inside the area: zero fill.
    EXPECT_EQ(read_u32_be(h.ctx(), 100), 0);
    EXPECT_EQ(read_u32_be(h.ctx(), IMAGE_AREA_SIZE - 4), 0);
    EXPECT_THROW(read_u32_be(h.ctx(), IMAGE_AREA_SIZE - 3), ModuleTrap);
    EXPECT_THROW(read_u16_be(h.ctx(), -1), ModuleTrap);
}

TEST(ChunkCrc, IendAndTable) {
    ModuleHarness h;
    ASSERT_EQ(build_crc_table(h.ctx()), 0);
    EXPECT_EQ(h.block().crc_table[1], 0x77073096);
    EXPECT_EQ(h.block().crc_table[255], 0x2D02EF8D);
    h.set_image({'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
    EXPECT_EQ(check_chunk_crc(h.ctx(), 0, 4), 0);
    h.block().image_bytes[7] = 0x83;
    EXPECT_EQ(check_chunk_crc(h.ctx(), 0, 4), 64);
    EXPECT_EQ(h.reason(), Reason::chunk_crc);
}

// The CRC forms, one case each: the portable table form always, the carry-less multiplication
// form where the processor has it (reported as skipped with the reason where it does not).
struct CrcPath {
    const char* name;
    int64_t features;
    const char* missing;
};
const CrcPath CRC_PATHS[] = {
    {"portable", CPU_PORTABLE, nullptr},
    {"pclmul", CPU_SSE2 | CPU_PCLMUL, "the processor has no carry-less multiplication (PCLMULQDQ)"},
};

class ChunkCrcPath : public ::testing::TestWithParam<CrcPath> {
protected:
    void SetUp() override {
        if ((detect_cpu_features() & GetParam().features) != GetParam().features) GTEST_SKIP() << GetParam().missing;
    }
};

// The byte-at-a-time definition over the block's own table, as build_crc_table leaves it.
uint32_t crc_by_definition(const ContextBlock& cb, int64_t start, int64_t end) {
    uint32_t r = 0xFFFFFFFFu;
    for (int64_t i = start; i < end; ++i) r = static_cast<uint32_t>(cb.crc_table[(r ^ cb.image_bytes[i]) & 0xFF]) ^ (r >> 8);
    return r ^ 0xFFFFFFFFu;
}

void store_be(uint8_t* p, uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (24 - 8 * k));
}

// Every length from 0 to 300 at every start offset modulo 16 (the folding form's 16-, 64- and
// 8-byte steps and their tails), then long chunks, on random bytes and on bytes of 0 and 255.
TEST_P(ChunkCrcPath, AgreesWithTheDefinitionAndZlib) {
    const int64_t path = GetParam().features;
    ModuleHarness h;
    ASSERT_EQ(build_crc_table(h.ctx()), 0);
    choose_kernels(h.ctx(), path);
    std::mt19937 rng(31);
    std::vector<int64_t> lengths;
    for (int64_t n = 0; n <= 300; ++n) lengths.push_back(n);
    for (int64_t n : {1000, 4096, 65535, 65536 + 13, 1 << 20}) lengths.push_back(n);
    for (int fill : {-1, 0, 255}) {
        for (int64_t i = 0; i < (1 << 20) + 400; ++i)
            h.block().image_bytes[i] = fill < 0 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(fill);
        for (int64_t n : lengths) {
            for (int64_t start = 0; start < (n > 300 ? 2 : 16); ++start) {
                const int64_t end = start + n;
                const uint32_t expected = crc_by_definition(h.block(), start, end);
                ASSERT_EQ(expected, crc32(0, h.block().image_bytes + start, static_cast<uInt>(n))) << n;
                const Bytes saved(h.block().image_bytes + end, h.block().image_bytes + end + 4);
                store_be(h.block().image_bytes + end, expected);
                ASSERT_EQ(check_chunk_crc(h.ctx(), start, end), 0) << "length " << n << " at " << start;
                h.block().image_bytes[end + 3] ^= 0x80;
                ASSERT_EQ(check_chunk_crc(h.ctx(), start, end), 64) << "length " << n;
                std::memcpy(h.block().image_bytes + end, saved.data(), 4);
            }
        }
    }
}

// A range that does not lie in the area traps before any byte is read; an empty range reads
// only the stored CRC.
TEST_P(ChunkCrcPath, RangeOutsideTheAreaTraps) {
    ModuleHarness h;
    choose_kernels(h.ctx(), GetParam().features);
    ASSERT_EQ(build_crc_table(h.ctx()), 0);
    EXPECT_THROW(check_chunk_crc(h.ctx(), -1, 4), ModuleTrap);
    EXPECT_THROW(check_chunk_crc(h.ctx(), IMAGE_AREA_SIZE - 8, IMAGE_AREA_SIZE + 1), ModuleTrap);
    EXPECT_THROW(check_chunk_crc(h.ctx(), 0, IMAGE_AREA_SIZE - 3), ModuleTrap);  // the stored CRC
    // Empty: the CRC of nothing is 0, and the zero fill matches it.
    EXPECT_EQ(check_chunk_crc(h.ctx(), 100, 100), 0);
    EXPECT_EQ(check_chunk_crc(h.ctx(), 100, 50), 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, ChunkCrcPath, ::testing::ValuesIn(CRC_PATHS),
                         [](const ::testing::TestParamInfo<CrcPath>& path) { return std::string(path.param.name); });

}  // namespace
