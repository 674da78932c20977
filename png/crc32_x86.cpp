// CRC-32 by folding with carry-less multiplication (the method of Gopal et al., "Fast CRC
// Computation for Generic Polynomials Using PCLMULQDQ", Intel, 2009), written for this module.
//
// The register is linear: after a message M it holds M(x) * x^32 mod P, and only M mod P
// matters. A 16-byte block B that stands D bytes before the end of the part being folded
// contributes B(x) * x^(8D); with B's first 8 bytes L and last 8 bytes H (bit order reflected,
// as the CRC reads bits), B * x^(8D) = L * x^(8D + 64) + H * x^(8D), and each product is replaced
// by a carry-less product with the constant x^(8D + 32) mod P or x^(8D - 32) mod P (reflected
// and shifted left once, because a reflected 64 x 33-bit product comes out one bit low). The
// result has the same remainder, so the register over it is the same. Four blocks are folded
// 64 bytes forward at a time, then into one block; the CRC of that last block (from a zero
// register) is the register over everything folded, and the table form finishes the tail.
#include "png/crc32.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#include <wmmintrin.h>

namespace {
// Reflected x^(8D + 32) mod P (low half) and x^(8D - 32) mod P (high half), each shifted left
// once: D = 64 bytes for the four-block fold, D = 16 for the one-block fold.
constexpr long long FOLD_64_LOW = 0x154442BD4;   // x^544 mod P
constexpr long long FOLD_64_HIGH = 0x1C6E41596;  // x^480 mod P
constexpr long long FOLD_16_LOW = 0x1751997D0;   // x^160 mod P
constexpr long long FOLD_16_HIGH = 0x0CCAA009E;  // x^96 mod P

__attribute__((target("pclmul"))) inline __m128i fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}
__m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
}  // namespace

__attribute__((target("pclmul"))) uint32_t crc32_update_pclmul(uint32_t reg, const uint8_t* p,
                                                              int64_t n) {
    if (n < 64) return crc32_update_portable(reg, p, n);
    const __m128i k64 = _mm_set_epi64x(FOLD_64_HIGH, FOLD_64_LOW);
    const __m128i k16 = _mm_set_epi64x(FOLD_16_HIGH, FOLD_16_LOW);
    // A register r before the message is the same as r added into its first four bytes.
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    p += 64;
    n -= 64;
    for (; n >= 64; n -= 64, p += 64) {
        x0 = _mm_xor_si128(fold(x0, k64), load(p));
        x1 = _mm_xor_si128(fold(x1, k64), load(p + 16));
        x2 = _mm_xor_si128(fold(x2, k64), load(p + 32));
        x3 = _mm_xor_si128(fold(x3, k64), load(p + 48));
    }
    __m128i x = _mm_xor_si128(fold(x0, k16), x1);
    x = _mm_xor_si128(fold(x, k16), x2);
    x = _mm_xor_si128(fold(x, k16), x3);
    for (; n >= 16; n -= 16, p += 16) x = _mm_xor_si128(fold(x, k16), load(p));

    uint8_t last[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(last), x);
    return crc32_update_portable(crc32_update_portable(0, last, 16), p, n);
}

#endif
