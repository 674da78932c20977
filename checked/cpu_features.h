// Which instruction sets the vector paths may use. SSE2 is part of x86-64 and always there;
// the wider sets are found with the cpuid instruction (and xgetbv, for the operating system's
// support of the 256-bit and 512-bit registers), inside the module, with no platform call. module_main
// asks once per request and keeps the answer in Ctx; every operation reads it from there.
#pragma once

#include <stdint.h>

constexpr int64_t CPU_SSE2 = 1;
constexpr int64_t CPU_SSSE3 = 2;
constexpr int64_t CPU_SSE41 = 4;
constexpr int64_t CPU_AVX2 = 8;
constexpr int64_t CPU_PCLMUL = 16;
constexpr int64_t CPU_BMI2 = 32;
// AVX-512 foundation, byte and word instructions and the byte dot product (VNNI), on a processor
// that also has VBMI2. Server cores that lower their clock for 512-bit work (Skylake and
// Cascade Lake) lack VBMI2, so the 512-bit forms run only where they do not slow the rest.
constexpr int64_t CPU_AVX512_VNNI = 64;
// No set at all: the portable forms, which every processor runs (tests select them on x86-64).
constexpr int64_t CPU_PORTABLE = 0;

#if defined(__x86_64__)
constexpr int64_t CPU_BASELINE = CPU_SSE2;
#else
constexpr int64_t CPU_BASELINE = CPU_PORTABLE;
#endif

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
}  // namespace cpu_detail
#endif

inline int64_t detect_cpu_features() {
#if defined(__x86_64__)
    // Inside a virtual machine every cpuid is a round trip to the hypervisor (4 to 5 µs on the
    // one measured), so each leaf is asked once, and leaf 0 only when needed.
    using cpu_detail::cpuid;
    int64_t features = CPU_SSE2;
    const cpu_detail::CpuidWords l1 = cpuid(1, 0);  // leaf 1 is there on every x86-64 processor
    if ((l1.c & (1u << 9)) != 0) features |= CPU_SSSE3;
    if ((l1.c & (1u << 19)) != 0) features |= CPU_SSE41;
    if ((l1.c & (1u << 1)) != 0) features |= CPU_PCLMUL;
    // Leaf 7 exists when the largest leaf (leaf 0) is at least 7. XSAVE (ECX bit 26) is
    // described by leaf 13, so a processor that has it has leaf 7 without asking.
    const bool has_leaf_7 = (l1.c & (1u << 26)) != 0 || cpuid(0, 0).a >= 7;
    const cpu_detail::CpuidWords l7 = has_leaf_7 ? cpuid(7, 0) : cpu_detail::CpuidWords{0, 0, 0, 0};
    const uint32_t l7b = l7.b;
    // BMI2: leaf 7, EBX bit 8 (general-purpose registers only, no operating-system state).
    if ((l7b & (1u << 8)) != 0) features |= CPU_BMI2;
    // AVX2 needs the instruction set (leaf 7, EBX bit 5), AVX (leaf 1, ECX bit 28), and the
    // operating system saving the 256-bit state: OSXSAVE (ECX bit 27) and XCR0 bits 1 and 2.
    const bool osxsave = (l1.c & (1u << 27)) != 0, avx = (l1.c & (1u << 28)) != 0;
    if (osxsave && avx && (l7b & (1u << 5)) != 0) {
        uint32_t xcr0_lo, xcr0_hi;
        asm volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
        if ((xcr0_lo & 6u) == 6u) features |= CPU_AVX2;
        // AVX-512: leaf 7 EBX bits 16 (foundation) and 30 (bytes and words), ECX bits 6 (VBMI2)
        // and 11 (VNNI), and XCR0 bits 5 to 7 (mask registers and the upper 512-bit state)
        // beside the AVX state.
        const uint32_t avx512_b = (1u << 16) | (1u << 30), avx512_c = (1u << 6) | (1u << 11);
        if ((xcr0_lo & 0xE6u) == 0xE6u && (l7b & avx512_b) == avx512_b && (l7.c & avx512_c) == avx512_c)
            features |= CPU_AVX512_VNNI;
    }
    return features;
#else
    return CPU_PORTABLE;
#endif
}
