// Runner pieces that can be checked without a process: the image checksum.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runner/cpu_detect.h"
#include "runner/crc32c.h"

namespace {

// The definition, one bit at a time.
uint32_t crc32c_bitwise(const uint8_t* data, size_t length) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        c ^= data[i];
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

}  // namespace

TEST(Crc32c, KnownValues) {
    const char* check = "123456789";
    EXPECT_EQ(crc32c(reinterpret_cast<const uint8_t*>(check), 9), 0xE3069283u);
    EXPECT_EQ(crc32c(nullptr, 0), 0u);
    uint8_t zeros[32] = {};
    EXPECT_EQ(crc32c(zeros, 32), 0x8A9136AAu);  // RFC 3720, B.4
}

// The forms, one case each: the portable form always, the SSE4.2 form where the processor has
// it (reported as skipped with the reason where it does not), and crc32c, the runner's choice.
struct Crc32cForm {
    const char* name;
    uint32_t (*run)(const uint8_t*, size_t);
    int64_t needs;  // CPU_* sets
};
const Crc32cForm CRC32C_FORMS[] = {
    {"portable", crc32c_portable, 0},
#if defined(__x86_64__)
    {"sse42", crc32c_sse42, CPU_SSE42},
#endif
    {"chosen", crc32c, 0},
};

class Crc32cForms : public ::testing::TestWithParam<Crc32cForm> {
protected:
    void SetUp() override {
        if ((detect_cpu_features() & GetParam().needs) != GetParam().needs)
            GTEST_SKIP() << "the processor has no SSE4.2 (its CRC32 instruction)";
    }
};

// Every form against the definition, at every length and start offset around the 8-byte steps
// and around the SSE4.2 form's blocks of three 2048-byte lanes.
TEST_P(Crc32cForms, EqualsTheDefinition) {
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(70000 + 16);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t length : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 1000u, 4096u, 6143u, 6144u, 6145u,
                               6152u, 12288u, 13096u, 70000u}) {
            const uint8_t* p = bytes.data() + offset;
            EXPECT_EQ(GetParam().run(p, length), crc32c_bitwise(p, length)) << offset << " " << length;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, Crc32cForms, ::testing::ValuesIn(CRC32C_FORMS),
                         [](const ::testing::TestParamInfo<Crc32cForm>& form) { return std::string(form.param.name); });
