// Decode-table lookups on the bit buffer's low bits, and the extra bits of a length or
// distance entry, for the fast loop and the careful loop alike.
// One part of the table-driven decoder, whose parts all compile into one translation unit
// (inflate_stream.cpp includes them); its names have internal linkage, so the compiler sees the
// decoder whole and inlines and allocates registers as for one file.
#pragma once

#include "inflate/decode_table.h"

namespace {

// The entry for the code at the start of `buf`, second level resolved. Every index lies inside
// the entries the builder filled: the root index is masked to root_bits, and a link's table
// holds 2^(its index bits) entries.
inline uint32_t lookup(const uint32_t* entries, int64_t root_bits, uint64_t buf) {
    const uint64_t root_mask = (uint64_t{1} << root_bits) - 1;
    const uint32_t e = entries[buf & root_mask];
    if (entry_kind(e) != ENTRY_LINK) return e;
    const uint64_t sub = (buf >> root_bits) & ((uint64_t{1} << entry_link_bits(e)) - 1);
    return entries[entry_value(e) + sub];
}
template <int64_t N>
inline uint32_t lookup(const DecodeTable<N>& t, uint64_t buf) {
    return lookup(t.entry, t.root_bits, buf);
}

inline uint64_t low_bits(uint64_t buf, uint32_t n) { return buf & ((uint64_t{1} << n) - 1); }

// The low `bits` bits of buf (bits < 64), as a table index; with Bmi2 one bzhi instead of a
// mask held in a register.
template <bool Bmi2>
[[gnu::always_inline]] inline uint64_t index_of(uint64_t buf, uint64_t mask, uint64_t bits) {
#if defined(__x86_64__)
    if (__builtin_constant_p(mask)) return buf & mask;  // an immediate mask needs no register
    if constexpr (Bmi2) {
        uint64_t index;
        asm("bzhi %2, %1, %0" : "=r"(index) : "r"(buf), "r"(bits));
        return index;
    }
#endif
    (void)bits;
    return buf & mask;
}

// The extra bits of a length or distance entry e from the bits `taken` it was found in: bits
// [code length, entry_length) of them. With Bmi2 one bzhi keeps the low entry_length bits (the
// compiler does not always find it) and one shrx by e >> 8 drops the code, whose length is in
// the count's low 6 bits for these kinds; only the BMI2 build of the fast loop passes true.
template <bool Bmi2>
[[gnu::always_inline]] inline int64_t extra_value(uint64_t taken, uint32_t e) {
    uint64_t kept;
#if defined(__x86_64__)
    if constexpr (Bmi2) {
        asm("bzhi %2, %1, %0" : "=r"(kept) : "r"(taken), "r"(uint64_t{e}));  // bzhi reads the low byte
        static_assert(entry_code_length(make_entry(ENTRY_LENGTH, 0, 5, 20)) == ((make_entry(ENTRY_LENGTH, 0, 5, 20) >> ENTRY_CODE_SHIFT) & 63) &&
                      entry_code_length(make_entry(ENTRY_DISTANCE, 0, 13, 28)) == ((make_entry(ENTRY_DISTANCE, 0, 13, 28) >> ENTRY_CODE_SHIFT) & 63));
        return static_cast<int64_t>(kept >> ((e >> ENTRY_CODE_SHIFT) & 63));
    }
#endif
    kept = low_bits(taken, entry_length(e));
    return static_cast<int64_t>(kept >> entry_code_length(e));
}

}  // namespace inflate_fast
