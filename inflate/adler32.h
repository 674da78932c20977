// Adler-32 (RFC 1950, 8.2) of an output prefix, with the modulus 65,521 deferred to the end.
#pragma once

#include <stdint.h>

#include "checked/cpu_features.h"
#include "pipeline/context_block.h"

constexpr int64_t ADLER_MODULUS = 65521;

// For the longest output, all bytes 255, the sums stay below 2^56: no reduction is needed
// until the end, and 64-bit sums have room to spare. s1 <= 1 + 255 n, s2 <= n + 255 n (n + 1) / 2.
constexpr int64_t ADLER_MAX_BYTES = SCANLINE_AREA_SIZE;
static_assert(1 + 255 * ADLER_MAX_BYTES < (int64_t{1} << 56), "s1 stays below 2^56");
static_assert(ADLER_MAX_BYTES + 255 * (ADLER_MAX_BYTES * (ADLER_MAX_BYTES + 1) / 2) < (int64_t{1} << 56),
              "s2 stays below 2^56");

struct AdlerSums {
    uint64_t s1, s2;  // unreduced; the checksum is (s2 % 65521) << 16 | (s1 % 65521)
};

constexpr AdlerSums ADLER_START = {1, 0};

// The sums after the bytes of data[0, n) follow those that gave `sums`. Over one stream at most
// ADLER_MAX_BYTES bytes go in, so the sums never need reducing on the way.
AdlerSums adler32_update_portable(AdlerSums sums, const uint8_t* data, int64_t n);
#if defined(__SSE2__)
AdlerSums adler32_update_sse2(AdlerSums sums, const uint8_t* data, int64_t n);
#endif
#if defined(__x86_64__)
// 64 bytes a step; only where the processor has AVX2 (CPU_AVX2), which adler32_update_for tests.
AdlerSums adler32_update_avx2(AdlerSums sums, const uint8_t* data, int64_t n);
// 128 bytes a step; only where the processor has AVX-512 with its dot product (CPU_AVX512_VNNI).
AdlerSums adler32_update_avx512_vnni(AdlerSums sums, const uint8_t* data, int64_t n);
#endif
// The vector form where the processor has one (SSE2 is the x86-64 baseline), else the portable one.
inline AdlerSums adler32_update(AdlerSums sums, const uint8_t* data, int64_t n) {
#if defined(__SSE2__)
    return adler32_update_sse2(sums, data, n);
#else
    return adler32_update_portable(sums, data, n);
#endif
}

// The widest form the processor's features (detect_cpu_features, kept in Ctx) allow: AVX-512
// with its dot product, else AVX2, else SSE2, else the portable form (CPU_PORTABLE selects it on
// x86-64 too). All give the same sums.
inline AdlerSums adler32_update_for(int64_t cpu_features, AdlerSums sums, const uint8_t* data, int64_t n) {
#if defined(__x86_64__)
    if ((cpu_features & CPU_AVX512_VNNI) != 0) return adler32_update_avx512_vnni(sums, data, n);
    if ((cpu_features & CPU_AVX2) != 0) return adler32_update_avx2(sums, data, n);
#endif
#if defined(__SSE2__)
    if ((cpu_features & CPU_SSE2) != 0) return adler32_update_sse2(sums, data, n);
#endif
    (void)cpu_features;
    return adler32_update_portable(sums, data, n);
}
