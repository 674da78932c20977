#include "runner/crc32c.h"

namespace {
struct Crc32cTable {
    uint32_t entry[256];
    constexpr Crc32cTable() : entry() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
            entry[n] = c;
        }
    }
};
constexpr Crc32cTable TABLE;
}  // namespace

uint32_t crc32c(const uint8_t* data, size_t length) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) c = (c >> 8) ^ TABLE.entry[(c ^ data[i]) & 0xFF];
    return c ^ 0xFFFFFFFFu;
}
