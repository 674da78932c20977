// The table-driven decoder's input: a 64-bit bit buffer over zlib_buffer, refilled a word at a
// time, that never loads the trailer.
// One part of the table-driven decoder, whose parts all compile into one translation unit
// (inflate_stream.cpp includes them); its names have internal linkage, so the compiler sees the
// decoder whole and inlines and allocates registers as for one file.
#pragma once

#include "checked/checked.h"
#include "inflate/decode_table.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the bit buffer loads little-endian words");

namespace {

constexpr int64_t REFILL_BYTES = 8;
// Bits in the buffer after any refill; a fast step takes at most 15 + 5 + 15 + 13 = 48 of them
// (a match), 15 (a literal from a second-level table) or 5 x 11 (literals from the root table).
constexpr int64_t REFILL_MIN_BITS = 56;
constexpr int64_t STEP_MAX_BITS = MAX_CODE_BITS + MAX_LENGTH_EXTRA_BITS + MAX_CODE_BITS + MAX_DIST_EXTRA_BITS;
static_assert(STEP_MAX_BITS <= REFILL_MIN_BITS);
// Literals found in the root table take at most LITLEN_ROOT_BITS bits each.
constexpr int ROOT_LITERALS_PER_REFILL = static_cast<int>(REFILL_MIN_BITS / LITLEN_ROOT_BITS);
static_assert(ROOT_LITERALS_PER_REFILL * LITLEN_ROOT_BITS <= REFILL_MIN_BITS && ROOT_LITERALS_PER_REFILL == 5);

// The input from bit pos() on: buf holds `avail` counted bits, bytes from `next` on are not
// loaded yet. Bytes from `end` on (the trailer) are never loaded: they count as zero bits, and
// no decision depends on them, because every step tests pos() + n <= limit before it uses n bits.
struct BitInput {
    const uint8_t* in;
    int64_t next;
    int64_t end;    // bit_limit / 8
    int64_t limit;  // bit_limit
    uint64_t buf;
    int64_t avail;  // 0..63
    // The last 8 bytes before `end` as a little-endian word (fewer, in its top bytes, for a
    // shorter input; input_tail): shifted right by 8 * k (k in 1..7), it gives bytes
    // end - 8 + k on, with the bytes from `end` on as zeros. The refills near the end take it
    // from a register: a load from a copy made just before would wait on the copy's stores.
    uint64_t tail;

    int64_t pos() const { return 8 * next - avail; }
    // Needs next + 8 <= end. Leaves 56..63 bits counted; the bits above `avail` that the load
    // also brought are the true input bits, so loading them again changes nothing.
    void refill_word() {
        uint64_t word;
        __builtin_memcpy(&word, in + next, REFILL_BYTES);
        buf |= word << avail;
        next += (63 - avail) >> 3;
        avail |= REFILL_MIN_BITS;
    }
    // Leaves 56..63 bits counted, as many whole bytes taken as fit; bytes from `end` on count as
    // zero bits (next may pass end).
    void refill() {
        if (end - next >= REFILL_BYTES) {
            refill_word();
            return;
        }
        if (avail >= REFILL_MIN_BITS) return;
        // Here end - next < 8, so the shift is 8 to 56 bits while next < end.
        const uint64_t word = next < end ? tail >> (8 * (next - (end - REFILL_BYTES))) : 0;
        buf |= word << avail;
        next += (63 - avail) >> 3;
        avail |= REFILL_MIN_BITS;
    }
    void drop(int64_t n) {
        buf >>= n;
        avail -= n;
    }
    // The next n bits (0..16), or -1 when fewer than n remain before limit.
    int64_t take(int64_t n) {
        if (avail < n) refill();
        if (pos() + n > limit) return -1;
        const int64_t v = static_cast<int64_t>(buf & ((uint64_t{1} << n) - 1));
        drop(n);
        return v;
    }
};

// BitInput::tail for the input in[0, end), read from an area of at least 8 bytes.
inline uint64_t input_tail(const uint8_t* in, int64_t end) {
    uint64_t word;
    if (end >= REFILL_BYTES) {
        __builtin_memcpy(&word, in + end - REFILL_BYTES, REFILL_BYTES);
        return word;
    }
    if (end <= 0) return 0;
    // The bytes from `end` on leave through the top.
    __builtin_memcpy(&word, in, REFILL_BYTES);
    return word << (8 * (REFILL_BYTES - end));
}

}  // namespace inflate_fast
