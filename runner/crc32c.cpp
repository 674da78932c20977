#include "runner/crc32c.h"

namespace {

constexpr uint32_t POLY = 0x82F63B78u;

// Slicing by eight: table k maps a byte to its CRC contribution k bytes further along, so eight
// input bytes cost eight independent lookups instead of a chain of eight dependent ones.
struct SlicingTables {
    uint32_t entry[8][256];
    constexpr SlicingTables() : entry() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ POLY : c >> 1;
            entry[0][n] = c;
        }
        for (uint32_t n = 0; n < 256; ++n)
            for (int k = 1; k < 8; ++k) entry[k][n] = (entry[k - 1][n] >> 8) ^ entry[0][entry[k - 1][n] & 0xFF];
    }
};
constexpr SlicingTables TABLES;

uint32_t load_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

uint32_t crc32c_sliced(const uint8_t* data, size_t length) {
    uint32_t c = 0xFFFFFFFFu;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const uint32_t low = load_le32(data + i) ^ c;
        const uint32_t high = load_le32(data + i + 4);
        c = TABLES.entry[7][low & 0xFF] ^ TABLES.entry[6][(low >> 8) & 0xFF] ^
            TABLES.entry[5][(low >> 16) & 0xFF] ^ TABLES.entry[4][low >> 24] ^
            TABLES.entry[3][high & 0xFF] ^ TABLES.entry[2][(high >> 8) & 0xFF] ^
            TABLES.entry[1][(high >> 16) & 0xFF] ^ TABLES.entry[0][high >> 24];
    }
    for (; i < length; ++i) c = (c >> 8) ^ TABLES.entry[0][(c ^ data[i]) & 0xFF];
    return c ^ 0xFFFFFFFFu;
}

#if defined(__x86_64__)
bool crc32c_hardware_available() {
    // CPUID leaf 1, ECX bit 20: SSE4.2, which brings the CRC32 instruction (Castagnoli).
    uint32_t eax = 1, ebx, ecx = 0, edx;
    asm volatile("cpuid" : "+a"(eax), "=b"(ebx), "+c"(ecx), "=d"(edx));
    return (ecx >> 20) & 1;
}

__attribute__((target("sse4.2"))) uint32_t crc32c_hardware(const uint8_t* data, size_t length) {
    uint64_t c = 0xFFFFFFFFu;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        __builtin_memcpy(&word, data + i, 8);
        c = __builtin_ia32_crc32di(c, word);
    }
    uint32_t c32 = static_cast<uint32_t>(c);
    for (; i < length; ++i) c32 = __builtin_ia32_crc32qi(c32, data[i]);
    return c32 ^ 0xFFFFFFFFu;
}
#endif

uint32_t crc32c(const uint8_t* data, size_t length) {
#if defined(__x86_64__)
    if (crc32c_hardware_available()) return crc32c_hardware(data, length);
#endif
    return crc32c_sliced(data, length);
}
