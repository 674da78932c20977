// Runner pieces that can be checked without a process: the image checksum.
#include <gtest/gtest.h>

#include <cstring>

#include "runner/crc32c.h"

TEST(Crc32c, KnownValues) {
    const char* check = "123456789";
    EXPECT_EQ(crc32c(reinterpret_cast<const uint8_t*>(check), 9), 0xE3069283u);
    EXPECT_EQ(crc32c(nullptr, 0), 0u);
    uint8_t zeros[32] = {};
    EXPECT_EQ(crc32c(zeros, 32), 0x8A9136AAu);  // RFC 3720, B.4
}
