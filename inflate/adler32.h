// Adler-32 (RFC 1950, 8.2) of an output prefix, with the modulus 65,521 deferred to the end.
#pragma once

#include <stdint.h>

#include "checked/context_block.h"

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
// ADLER_MAX_BYTES bytes go in, so the sums never need reducing on the way. The forms, in the
// shape of the kernel table's entry (checked/kernel_table.h), among which pipeline/kernels.cpp
// chooses; all give the same sums. Portable, four bytes a step (inflate/adler32.cpp):
AdlerSums adler32_update_portable(AdlerSums sums, const uint8_t* data, int64_t n);
// x86-64: 32 bytes a step with SSE2 (inflate/adler32_sse2_x86.cpp), 64 with AVX2 and 128 with
// AVX-512 F, BW and VNNI (inflate/adler32_avx2_x86.cpp, adler32_avx512_x86.cpp), each handing
// what fills no whole step to the next narrower form.
AdlerSums adler32_update_sse2(AdlerSums sums, const uint8_t* data, int64_t n);
AdlerSums adler32_update_avx2(AdlerSums sums, const uint8_t* data, int64_t n);
AdlerSums adler32_update_avx512(AdlerSums sums, const uint8_t* data, int64_t n);
