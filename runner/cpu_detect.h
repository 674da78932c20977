// The instruction sets of the processor, one bit each, found with the cpuid instruction (and
// xgetbv, for the operating system's keeping of the 256-bit and 512-bit registers): no platform
// call and no library, so the module image and the runner share this one header. The module
// asks once per request and chooses its kernels from the answer (pipeline/kernels.cpp); the
// runner asks for the set of its CRC-32C (runner/crc32c.cpp).
#pragma once

#include <stdint.h>

// One bit per instruction set. SSE2 is part of x86-64 and always there.
constexpr int64_t CPU_SSE2 = 1;
constexpr int64_t CPU_SSSE3 = 2;
constexpr int64_t CPU_SSE41 = 4;
constexpr int64_t CPU_AVX2 = 8;
constexpr int64_t CPU_PCLMUL = 16;  // PCLMULQDQ, the carry-less multiplication
constexpr int64_t CPU_BMI2 = 32;
constexpr int64_t CPU_SSE42 = 128;  // with the CRC32 instruction (the Castagnoli polynomial)
constexpr int64_t CPU_AVX512F = 256;
constexpr int64_t CPU_AVX512BW = 512;
constexpr int64_t CPU_AVX512VNNI = 1024;  // the byte dot product, vpdpbusd
constexpr int64_t CPU_AVX512VBMI2 = 2048;

// Policy bits: what the sets found tell about the processor beyond what it can run.
// The 512-bit forms pay here. Server cores that lower their clock for 512-bit work (Skylake and
// Cascade Lake) lack VBMI2, which the cores that do not (Ice Lake on, Zen 4 on) have, so the
// bit is set exactly where VBMI2 is found; a 512-bit form runs only where it is set.
constexpr int64_t CPU_512_PAYS = int64_t{1} << 32;

// The sets leaf 1 of cpuid tells, and SSE2, which every x86-64 processor has.
constexpr int64_t CPU_LEAF_1_SETS = CPU_SSE2 | CPU_SSSE3 | CPU_SSE41 | CPU_SSE42 | CPU_PCLMUL;

#if defined(__x86_64__)
namespace cpu_detail {
struct CpuidWords {
    uint32_t a, b, c, d;
};
inline CpuidWords cpuid(uint32_t leaf, uint32_t subleaf) {
    CpuidWords r;
    asm volatile("cpuid" : "=a"(r.a), "=b"(r.b), "=c"(r.c), "=d"(r.d) : "a"(leaf), "c"(subleaf));
    return r;
}
constexpr bool has_bit(uint32_t word, int bit) { return ((word >> bit) & 1u) != 0; }
}  // namespace cpu_detail
#endif

// The sets among `wanted` that this processor has, with the policy bits when wanted. Inside a
// virtual machine every cpuid is a round trip to the hypervisor (4 to 5 µs on the one
// measured), so each leaf is asked once, and only when a wanted set needs it: leaf 1 always,
// leaf 0 and leaf 7 (and xgetbv) for any set beyond leaf 1's. Elsewhere than on x86-64 there
// is no set: the portable forms run.
inline int64_t detect_cpu_features(int64_t wanted = ~int64_t{0}) {
#if defined(__x86_64__)
    using cpu_detail::cpuid;
    using cpu_detail::has_bit;
    int64_t found = CPU_SSE2;
    const cpu_detail::CpuidWords l1 = cpuid(1, 0);  // leaf 1 is there on every x86-64 processor
    if (has_bit(l1.c, 9)) found |= CPU_SSSE3;
    if (has_bit(l1.c, 19)) found |= CPU_SSE41;
    if (has_bit(l1.c, 20)) found |= CPU_SSE42;
    if (has_bit(l1.c, 1)) found |= CPU_PCLMUL;
    if ((wanted & ~CPU_LEAF_1_SETS) == 0) return found & wanted;

    // Leaf 7 exists when the largest leaf (leaf 0) is at least 7. XSAVE (ECX bit 26) is
    // described by leaf 13, so a processor that has it has leaf 7 without asking.
    const bool has_leaf_7 = has_bit(l1.c, 26) || cpuid(0, 0).a >= 7;
    const cpu_detail::CpuidWords l7 = has_leaf_7 ? cpuid(7, 0) : cpu_detail::CpuidWords{0, 0, 0, 0};
    if (has_bit(l7.b, 8)) found |= CPU_BMI2;  // general-purpose registers only, no system state
    // The registers wider than 128 bits are usable where the operating system saves them:
    // OSXSAVE (leaf 1, ECX bit 27), then XCR0 bits 1 and 2 (the 128-bit and 256-bit state) for
    // AVX and AVX2, and bits 5 to 7 (the mask registers, the upper halves of the 512-bit
    // registers and the upper 16 registers) beside them for AVX-512.
    if (has_bit(l1.c, 27)) {
        uint32_t xcr0_lo, xcr0_hi;
        asm volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
        (void)xcr0_hi;
        // AVX2 (leaf 7, EBX bit 5) also needs AVX (leaf 1, ECX bit 28).
        if ((xcr0_lo & 6u) == 6u && has_bit(l1.c, 28) && has_bit(l7.b, 5)) found |= CPU_AVX2;
        if ((xcr0_lo & 0xE6u) == 0xE6u) {
            if (has_bit(l7.b, 16)) found |= CPU_AVX512F;
            if (has_bit(l7.b, 30)) found |= CPU_AVX512BW;
            if (has_bit(l7.c, 11)) found |= CPU_AVX512VNNI;
            if (has_bit(l7.c, 6)) found |= CPU_AVX512VBMI2;
        }
    }
    if ((found & CPU_AVX512VBMI2) != 0) found |= CPU_512_PAYS;
    return found & wanted;
#else
    (void)wanted;
    return 0;
#endif
}
