#include "runner/crc32c.h"

#include "runner/cpu_detect.h"

namespace {

constexpr uint32_t POLY = 0x82F63B78u;

// The register multiplied by x, modulo the polynomial: one bit of a zero input.
constexpr uint32_t times_x(uint32_t c) { return (c & 1) ? (c >> 1) ^ POLY : c >> 1; }

// Slicing by eight: table k maps a byte to its CRC contribution k bytes further along, so eight
// input bytes cost eight independent lookups instead of a chain of eight dependent ones.
struct SlicingTables {
    uint32_t entry[8][256];
    constexpr SlicingTables() : entry() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = times_x(c);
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

uint32_t crc32c_portable(const uint8_t* data, size_t length) {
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
namespace {

// Product of two polynomials modulo the CRC polynomial, in the reflected bit order of the
// CRC register (bit 31 is x^0).
constexpr uint32_t multiply_modulo(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
        if ((a & m) != 0) product ^= b;
        b = times_x(b);
    }
    return product;
}

// x^(8 * bytes) modulo the polynomial: multiplying a CRC register by it is what running the
// register over that many zero bytes does.
constexpr uint32_t zero_bytes_operator(uint64_t bytes) {
    uint32_t result = 1u << 31, power = 1u << (31 - 8);  // x^0, x^8
    for (; bytes != 0; bytes >>= 1) {
        if ((bytes & 1) != 0) result = multiply_modulo(result, power);
        power = multiply_modulo(power, power);
    }
    return result;
}

// The CRC32 instruction has a latency of three cycles and a throughput of one, so one chain
// runs at a third of its speed. Three lanes of a block run side by side, each from its own
// register, and are joined by running the earlier lanes' registers over the later lanes'
// length of zero bytes: one multiplication each.
constexpr size_t LANE_BYTES = 2048;
constexpr uint32_t OVER_ONE_LANE = zero_bytes_operator(LANE_BYTES);

}  // namespace

__attribute__((target("sse4.2"))) uint32_t crc32c_sse42(const uint8_t* data, size_t length) {
    uint64_t c = 0xFFFFFFFFu;
    size_t i = 0;
    for (; i + 3 * LANE_BYTES <= length; i += 3 * LANE_BYTES) {
        const uint8_t* lane = data + i;
        uint64_t second = 0, third = 0;  // the first lane goes on from c
        for (size_t k = 0; k < LANE_BYTES; k += 8) {
            uint64_t w1, w2, w3;
            __builtin_memcpy(&w1, lane + k, 8);
            __builtin_memcpy(&w2, lane + LANE_BYTES + k, 8);
            __builtin_memcpy(&w3, lane + 2 * LANE_BYTES + k, 8);
            c = __builtin_ia32_crc32di(c, w1);
            second = __builtin_ia32_crc32di(second, w2);
            third = __builtin_ia32_crc32di(third, w3);
        }
        const uint32_t two = multiply_modulo(static_cast<uint32_t>(c), OVER_ONE_LANE) ^ static_cast<uint32_t>(second);
        c = multiply_modulo(two, OVER_ONE_LANE) ^ static_cast<uint32_t>(third);
    }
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
    // Leaf 1 alone tells SSE4.2: one cpuid.
    if (detect_cpu_features(CPU_SSE42) != 0) return crc32c_sse42(data, length);
#endif
    return crc32c_portable(data, length);
}
