// Slicing by 8: one step folds 8 bytes into the register with eight table lookups.
// table[0] is the byte-at-a-time table; table[k][b] is the register change of byte b followed
// by k zero bytes, so the 8 lookups of one step are independent of each other.
#include "png/crc32.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the 4-byte loads below read the register's byte order");

namespace {
constexpr uint32_t CRC32_POLY = 0xEDB88320u;

struct SlicedTables {
    uint32_t table[8][256];
    constexpr SlicedTables() : table() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t r = n;
            for (int k = 0; k < 8; ++k) r = (r & 1u) != 0 ? (r >> 1) ^ CRC32_POLY : r >> 1;
            table[0][n] = r;
        }
        for (int k = 1; k < 8; ++k)
            for (uint32_t n = 0; n < 256; ++n)
                table[k][n] = (table[k - 1][n] >> 8) ^ table[0][table[k - 1][n] & 0xFFu];
    }
};
constexpr SlicedTables SLICED;
static_assert(SLICED.table[0][1] == 0x77073096u && SLICED.table[0][255] == 0x2D02EF8Du,
              "the byte table of the PNG and zlib CRC-32");

uint32_t load32(const uint8_t* p) {
    uint32_t v;
    __builtin_memcpy(&v, p, 4);
    return v;
}
}  // namespace

uint32_t crc32_update_portable(uint32_t reg, const uint8_t* p, int64_t n) {
    const auto& t = SLICED.table;
    for (; n >= 8; n -= 8, p += 8) {
        const uint32_t lo = load32(p) ^ reg, hi = load32(p + 4);
        reg = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFFu] ^ t[2][(hi >> 8) & 0xFFu] ^ t[1][(hi >> 16) & 0xFFu] ^ t[0][hi >> 24];
    }
    for (; n > 0; --n, ++p) reg = t[0][(reg ^ *p) & 0xFFu] ^ (reg >> 8);
    return reg;
}
