// The table-driven decoder. Same acceptance, reasons and bytes as the reference decoder
// (inflate.cpp), step for step; it differs in how it gets there:
// - the input goes through a 64-bit bit buffer refilled a word at a time;
// - one table lookup decodes a whole symbol with its kind, base and extra-bit count;
// - a fast loop runs while margins hold that make the input and output tests of its next step
//   unnecessary: 8 input bytes before the trailer (so no step can run out of bits) and room for
//   a longest match plus a 64-byte overshoot before the expected size (so no write can pass
//   it). Inside it several literals go per refill and matches copy in words, 16- or 32-byte
//   chunks or register patterns; it is built for the baseline and again for BMI2 + AVX2;
// - a careful loop, with every test of the reference in its order, decodes the rest.
#include "inflate/adler32.h"
#include "inflate/decode_table.h"
#include "inflate/inflate.h"
#include "inflate/pair_root.h"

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
// Output room that lets a fast step skip the output tests: five literals, or up to four
// literals and then a longest match, written in pieces that may pass its end by up to 63 bytes.
// (Five entries of a pair root store ten bytes, less than a match; a match after literals in
// the same step has the output tested again first.)
constexpr int64_t COPY_OVERSHOOT = 64;
constexpr int64_t FAST_OUTPUT_MARGIN = (ROOT_LITERALS_PER_REFILL - 1) + MAX_MATCH + COPY_OVERSHOOT;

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

// Unaligned 16- and 32-byte chunks that may alias any bytes; copying one is a single load and
// store (the 32-byte one only in code built for AVX2).
typedef uint8_t Chunk16 __attribute__((vector_size(16), aligned(1), may_alias));
typedef uint8_t Chunk32 __attribute__((vector_size(32), aligned(1), may_alias));
typedef uint32_t Period16 __attribute__((vector_size(16)));

template <int64_t Width>
[[gnu::always_inline]] inline void copy_chunk(uint8_t* dst, const uint8_t* src) {
    if constexpr (Width == 32)
        *reinterpret_cast<Chunk32*>(dst) = *reinterpret_cast<const Chunk32*>(src);
    else
        *reinterpret_cast<Chunk16*>(dst) = *reinterpret_cast<const Chunk16*>(src);
}

typedef uint64_t Period16x64 __attribute__((vector_size(16)));

// Writes Width-byte repeats of a 16-byte pattern from dst until stop is reached, at least
// `least` of them first without a test. The pattern is held in a register: no store waits on a
// load of what the copy itself wrote just before.
template <int64_t Width, int least = 1>
[[gnu::always_inline]] inline void fill_pattern(uint8_t* dst, const uint8_t* stop, Chunk16 pattern) {
    if constexpr (Width == 32) {
        const Chunk32 run = __builtin_shufflevector(pattern, pattern, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
                                                    15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        for (int k = 1; k < least; ++k, dst += 32) *reinterpret_cast<Chunk32*>(dst) = run;
        do {
            *reinterpret_cast<Chunk32*>(dst) = run;
            dst += 32;
        } while (dst < stop);
    } else {
        for (int k = 1; k < least; ++k, dst += 16) *reinterpret_cast<Chunk16*>(dst) = pattern;
        do {
            *reinterpret_cast<Chunk16*>(dst) = pattern;
            dst += 16;
        } while (dst < stop);
    }
}

// A period of 2, 4, 8 or 16 bytes as a 16-byte pattern, from its first occurrence at src (runs
// of one byte go their own way).
inline Chunk16 period_pattern(const uint8_t* src, int64_t distance) {
    if (distance == 16) return *reinterpret_cast<const Chunk16*>(src);
    if (distance == 8) {
        uint64_t period;
        __builtin_memcpy(&period, src, 8);
        return reinterpret_cast<Chunk16>(Period16x64{} + period);
    }
    uint32_t period;
    if (distance == 2) {
        uint16_t two;
        __builtin_memcpy(&two, src, 2);
        period = two * 0x00010001u;
    } else {
        __builtin_memcpy(&period, src, 4);
    }
    return reinterpret_cast<Chunk16>(Period16{} + period);
}

constexpr bool divides_16(int64_t distance) { return distance <= 16 && (distance & (distance - 1)) == 0; }

// The rest of a match longer than 32 bytes at distance >= 8, from its 33rd byte on. Each form
// writes two of its steps (the period form one step of 64 bytes) before it tests for the end: most
// long matches need no more, and the loop's last test is the one that goes either way.
template <int64_t Width>
[[gnu::always_inline]] inline void copy_long_match(uint8_t* dst, const uint8_t* src, uint8_t* stop, int64_t distance) {
    const auto repeat = [&](int64_t step, auto&& write) {
        write();
        dst += step;
        src += step;
        do {
            write();
            dst += step;
            src += step;
        } while (dst < stop);
    };
    if (distance == 64 || distance == 32) {
        // A period of 32 or 64 bytes, held in registers from the output before the match (its
        // first 32 bytes repeat the 32 before them for distance 32, the 32 before those for 64).
        // Copied chunk by chunk, each load would wait on a store of the copy itself, the first
        // ones on the four word stores above, from which no wider load can take its bytes.
        // Pictures whose rows repeat every 16 pixels give long runs of such matches. 64 bytes a
        // step, so less than 64 past the end.
        static_assert(64 <= COPY_OVERSHOOT, "a period copy passes its end by less than the overshoot");
        const uint8_t* const second = dst - 32 - distance;
        if constexpr (Width == 32) {
            const Chunk32 p0 = *reinterpret_cast<const Chunk32*>(dst - 64);
            const Chunk32 p1 = *reinterpret_cast<const Chunk32*>(second);
            do {
                *reinterpret_cast<Chunk32*>(dst) = p0;
                *reinterpret_cast<Chunk32*>(dst + 32) = p1;
                dst += 64;
            } while (dst < stop);
        } else {
            const Chunk16 p0 = *reinterpret_cast<const Chunk16*>(dst - 64);
            const Chunk16 p1 = *reinterpret_cast<const Chunk16*>(dst - 48);
            const Chunk16 p2 = *reinterpret_cast<const Chunk16*>(second);
            const Chunk16 p3 = *reinterpret_cast<const Chunk16*>(second + 16);
            do {
                *reinterpret_cast<Chunk16*>(dst) = p0;
                *reinterpret_cast<Chunk16*>(dst + 16) = p1;
                *reinterpret_cast<Chunk16*>(dst + 32) = p2;
                *reinterpret_cast<Chunk16*>(dst + 48) = p3;
                dst += 64;
            } while (dst < stop);
        }
    } else if (distance >= Width) {
        repeat(Width, [&] { copy_chunk<Width>(dst, src); });  // a chunk's source ends before its destination
    } else if (divides_16(distance)) {
        // dst is 16 bytes on: the same phase of the pattern.
        fill_pattern<Width, 2>(dst, stop, period_pattern(src, distance));
    } else if (distance >= 16) {
        repeat(16, [&] { copy_chunk<16>(dst, src); });
    } else {
        repeat(8, [&] { __builtin_memcpy(dst, src, 8); });
    }
}

// Copies a match into room that extends at least COPY_OVERSHOOT bytes past its end; the bytes
// past the end get values that later output overwrites. Each load reads only bytes already in
// their final state: its source ends at or before its destination starts, and the stores go in
// order. Width is the widest load and store the build may use: 16 bytes, or 32 with AVX2. The
// first test and the second are the ones that decide nearly every match, and each goes the same
// way for most of them: picture data has few matches closer than 8 bytes or longer than 16.
template <int64_t Width>
[[gnu::always_inline]] inline void copy_match(uint8_t* dst, int64_t distance, int64_t length) {
    static_assert(Width == 16 || Width == 32);
    // The first Width (or 16) bytes, then, for a longer match, at least two steps of up to Width
    // bytes: what is written ends less than 3 Width (or 16 + 2 Width) bytes past the start, and
    // less than Width past the end if longer still.
    static_assert(3 * Width - (Width + 1) < COPY_OVERSHOOT && 16 + 2 * Width - (16 + 1) < COPY_OVERSHOOT &&
                      Width <= COPY_OVERSHOOT,
                  "a copy passes the match's end by less than the overshoot");
    const uint8_t* src = dst - distance;
    uint8_t* const stop = dst + length;
    if (distance >= 8) {
        // Four words, in order: each one's source ends before its destination.
        __builtin_memcpy(dst, src, 8);
        __builtin_memcpy(dst + 8, src + 8, 8);
        __builtin_memcpy(dst + 16, src + 16, 8);
        __builtin_memcpy(dst + 24, src + 24, 8);
        if (length > 32) copy_long_match<Width>(dst + 32, src + 32, stop, distance);
        return;
    }
    if (distance == 1) {
        // A run of one byte, as words of that byte from a general register, eight a step (so
        // less than 64 bytes past the end). Flat pictures' streams are such runs one after
        // another, each starting from the byte the one before ended with: the vector pattern
        // fill put a shuffle between that byte's load and the first store.
        constexpr int64_t run_step = 64;
        static_assert(run_step <= COPY_OVERSHOOT, "a run passes its end by less than the overshoot");
        const uint64_t run = uint64_t{src[0]} * 0x0101010101010101u;
        do {
            for (int64_t k = 0; k < run_step; k += 8) __builtin_memcpy(dst + k, &run, 8);
            dst += run_step;
        } while (dst < stop);
        return;
    }
    if (divides_16(distance)) {
        fill_pattern<Width>(dst, stop, period_pattern(src, distance));
        return;
    }
    // 3, 5, 6 or 7: one period at a time until the pattern reaches back 8 bytes; from there a
    // source a whole number of periods back (at least 8) gives the same bytes.
    const int64_t stride = distance == 3 ? 9 : distance == 5 ? 10 : distance == 6 ? 12 : 14;
    const int64_t head = stride - distance;
    for (int64_t i = 0; i < head; ++i) dst[i] = src[i];
    dst += head;
    src = dst - stride;
    while (dst < stop) {
        __builtin_memcpy(dst, src, 8);
        dst += 8;
        src += 8;
    }
}

// The Adler-32 of the output so far, taken in pieces of CHECKSUM_PIECE bytes while the fast
// loop runs, so that each piece is summed while it is still in the cache.
constexpr int64_t CHECKSUM_PIECE = 16384;
// Fewer bytes than this are summed in place.
constexpr int64_t SHORT_SUM = 16;
struct Checksum {
    AdlerSums sums;
    int64_t done;          // output bytes summed
    int64_t cpu_features;  // which form of the sums runs
    void catch_up(const uint8_t* out, int64_t upto) {
        if (upto - done < SHORT_SUM) {
            // A few bytes (a tiny stream's whole output): the sums byte by byte, without the
            // call and the vector forms' setup. The same unreduced sums as every form.
            uint64_t s1 = sums.s1, s2 = sums.s2;
            for (int64_t i = done; i < upto; ++i) {
                s1 += out[i];
                s2 += s1;
            }
            sums = {s1, s2};
        } else {
            sums = adler32_update_for(cpu_features, sums, out + done, upto - done);
        }
        done = upto;
    }
};

// What the fast loop reads: the block's tables and the output's start (distances reach back
// to it at most).
struct FastBlock {
    // The literal/length table, whose second levels links name, and DIST_ENTRIES_OFFSET entries
    // on, the distance table.
    const uint32_t* lit_entries;
    uint32_t lit_root_bits, dist_root_bits;
    const uint8_t* out;
    int64_t window;
    // The literal/length root the loop looks up: the table's own, or its pair root. (Not beside
    // lit_entries: for the fixed tables the two would make a constant pair of addresses, which
    // the compiler keeps in a data section of its own.)
    const uint32_t* root;
};

// Where the fast loop stands; it leaves whole steps behind it.
struct FastCursor {
    const uint8_t* in_next;
    uint8_t* out_next;
    uint64_t buf;
    int64_t avail;
};

enum class FastStop { margin, end_of_block, reject };

// A pair root entry's literals: both bytes stored, the output moved on by how many it holds.
[[gnu::always_inline]] inline void store_literals(uint8_t*& out_next, uint32_t e) {
    const uint16_t bytes = static_cast<uint16_t>(entry_value(e));
    __builtin_memcpy(out_next, &bytes, 2);
    out_next += pair_literals(e);
}

// Symbols while in_next <= in_end and out_next <= out_end hold at the start of each step (the
// caller makes them hold at the first). With in_end = the trailer - 8 bytes, the refill loads
// inside the DEFLATE data and every bit a step uses lies before it; with out_end = expected
// size - FAST_OUTPUT_MARGIN no literal, match or overshoot passes the expected size. Everything
// the loop reads is in locals that its byte stores cannot alias. Each step starts with at least
// 56 bits counted and `e`, the root entry for them, loaded: the next lookup overlaps the end of
// the step before it (a match copy, a store).
// FullRoots: the tables' roots are known to have LITLEN_ROOT_BITS and DIST_ROOT_BITS index
// bits, constants that need no register. Pairs: the root lookups go to the block's pair root.
template <int64_t CopyWidth, bool Bmi2, bool FullRoots = false, bool Pairs = false>
[[gnu::always_inline]] inline FastStop fast_symbols_body(Ctx& c, const FastBlock& b, FastCursor& cursor,
                                                         const uint8_t* const in_end, uint8_t* const out_end) {
    const uint32_t* const lit_entries = b.lit_entries;
    const uint32_t* const root = Pairs ? b.root : b.lit_entries;
    // The distance entries, addressed from the same register as the literal/length ones.
    const auto dist_entry = [&](uint64_t index) { return lit_entries[DIST_ENTRIES_OFFSET + static_cast<int64_t>(index)]; };
    const uint32_t lit_root_bits = FullRoots ? static_cast<uint32_t>(LITLEN_ROOT_BITS) : b.lit_root_bits;
    const uint32_t dist_root_bits = FullRoots ? static_cast<uint32_t>(DIST_ROOT_BITS) : b.dist_root_bits;
    const uint64_t lit_mask = (uint64_t{1} << lit_root_bits) - 1;
    const uint64_t dist_mask = (uint64_t{1} << dist_root_bits) - 1;
    const uint8_t* const out = b.out;
    const int64_t window = b.window;
    const uint8_t* in_next = cursor.in_next;
    uint8_t* out_next = cursor.out_next;
    uint64_t buf = cursor.buf;
    // The counted bits are avail's low byte. Steps subtract whole entries from it, whose low byte
    // is the bit count (one instruction fewer than taking the byte out first): the low byte stays
    // exact, because no step takes more bits than are counted, and the bytes above it are
    // ignored.
    uint64_t avail = static_cast<uint64_t>(cursor.avail);
    // One step's bits: the entry's low 6 bits are its bit count (the shift uses no more).
    const auto consume = [&](uint32_t entry) {
        buf >>= entry & 63;
        avail -= entry;
    };
    // Distances up to `reach` are allowed: no farther back than the output so far, nor than the
    // window. The output only grows, so a distance past it needs the bound taken again.
    const auto allowed_reach = [&] { return out_next - out < window ? out_next - out : window; };
    int64_t reach = allowed_reach();
    const auto refill = [&] {
        uint64_t word;
        __builtin_memcpy(&word, in_next, REFILL_BYTES);
        buf |= word << (avail & 63);
        in_next += 7 - ((avail >> 3) & 7);  // whole bytes that fit above the counted bits: (63 - avail) / 8
        avail |= REFILL_MIN_BITS;
    };
    FastStop stop = FastStop::margin;
    refill();
    uint32_t e = root[index_of<Bmi2>(buf, lit_mask, lit_root_bits)];
    for (;;) {
        if (entry_is_literal(e)) {
            // Root-table literal entries take at most LITLEN_ROOT_BITS each: several fit one
            // refill.
            consume(e);
            if constexpr (Pairs)
                store_literals(out_next, e);
            else
                *out_next++ = static_cast<uint8_t>(entry_value(e));
#pragma GCC unroll 4
            for (int k = 1; k < ROOT_LITERALS_PER_REFILL; ++k) {
                e = root[index_of<Bmi2>(buf, lit_mask, lit_root_bits)];
                // Found with at most 44 bits used since the refill: its index bits are input
                // bits, and the refill leaves them in place.
                if (!entry_is_literal(e)) goto refill_keeping_entry;
                consume(e);
                if constexpr (Pairs)
                    store_literals(out_next, e);
                else
                    *out_next++ = static_cast<uint8_t>(entry_value(e));
            }
            if (in_next > in_end || out_next > out_end) break;
            refill();
            e = root[index_of<Bmi2>(buf, lit_mask, lit_root_bits)];
            continue;
        refill_keeping_entry:
            // The same step goes on with the entry after its literals, once the margins are
            // tested: a test covers one refill, and the step before this one spent its own.
            if (in_next > in_end || out_next > out_end) break;
            refill();
        }
        if (CHECKED_UNLIKELY(!litlen_entry_is_length(e))) {
            if (entry_has_kind(e, ENTRY_LINK)) {
                e = lit_entries[entry_value(e) + ((buf >> lit_root_bits) & ((uint64_t{1} << entry_link_bits(e)) - 1))];
                if (entry_is_literal(e)) {
                    consume(e);
                    *out_next++ = static_cast<uint8_t>(entry_value(e));
                    if (in_next > in_end || out_next > out_end) break;
                    e = root[index_of<Bmi2>(buf, lit_mask, lit_root_bits)];  // at most 15 bits used since the refill
                    refill();
                    continue;
                }
            }
            if (entry_has_kind(e, ENTRY_END)) {
                consume(e);
                stop = FastStop::end_of_block;
                break;
            }
            if (!entry_has_kind(e, ENTRY_LENGTH)) {
                c.reject(entry_has_kind(e, ENTRY_BAD_LENGTH) ? Reason::bad_length : Reason::bad_symbol);
                stop = FastStop::reject;
                break;
            }
        }
        {  // A length, so a match.
            // One shift takes the code and its extra bits; the extra bits come from the copy.
            uint64_t taken = buf;
            consume(e);
            const int64_t length = entry_value(e) + extra_value<Bmi2>(taken, e);
            if (CHECKED_UNLIKELY(length == MAX_MATCH)) {
                if (entry_extra(e) != 0) {  // 284 with extra bits 31
                    c.reject(Reason::bad_length);
                    stop = FastStop::reject;
                    break;
                }
            }
            uint32_t d = dist_entry(index_of<Bmi2>(buf, dist_mask, dist_root_bits));
            if (CHECKED_UNLIKELY(!dist_entry_is_distance(d))) {
                if (entry_has_kind(d, ENTRY_LINK))
                    d = dist_entry(entry_value(d) + ((buf >> dist_root_bits) & ((uint64_t{1} << entry_link_bits(d)) - 1)));
                if (!entry_has_kind(d, ENTRY_DISTANCE)) {
                    c.reject(Reason::bad_distance);
                    stop = FastStop::reject;
                    break;
                }
            }
            taken = buf;
            consume(d);
            const int64_t distance = entry_value(d) + extra_value<Bmi2>(taken, d);
            if (CHECKED_UNLIKELY(distance > reach)) {
                // Past what was known to be allowed: the output has grown since, maybe enough.
                reach = allowed_reach();
                if (distance > reach) {
                    c.reject(Reason::distance_too_far);
                    stop = FastStop::reject;
                    break;
                }
            }
            // The room for this copy was proved at the start of the step.
            uint8_t* const match = out_next;
            out_next += length;
            // At most 48 bits used since the refill: the next entry's index bits are input
            // bits already, so the lookup need not wait for the refill.
            e = root[index_of<Bmi2>(buf, lit_mask, lit_root_bits)];
            if (CHECKED_UNLIKELY(in_next > in_end || out_next > out_end)) {
                copy_match<CopyWidth>(match, distance, length);
                break;
            }
            refill();
            copy_match<CopyWidth>(match, distance, length);
        }
    }
    cursor = {in_next, out_next, buf, static_cast<int64_t>(avail & 0xff)};
    return stop;
}

// The loop compiled for the baseline, and again for processors with BMI2 and AVX2: BMI2's
// shifts and bit-field extraction shorten the chain from one lookup to the next, and AVX2 copies
// matches 32 bytes a step. The processor's sets choose. The baseline's plain and pair forms are
// functions of their own: inlined into one, the plain form is built about a fifth slower.
[[gnu::noinline]] FastStop fast_symbols_baseline(Ctx& c, const FastBlock& b, FastCursor& cursor,
                                                 const uint8_t* in_end, uint8_t* out_end) {
    return fast_symbols_body<16, false>(c, b, cursor, in_end, out_end);
}
[[gnu::noinline]] FastStop fast_symbols_baseline_pairs(Ctx& c, const FastBlock& b, FastCursor& cursor,
                                                       const uint8_t* in_end, uint8_t* out_end) {
    return fast_symbols_body<16, false, false, true>(c, b, cursor, in_end, out_end);
}
#if defined(__x86_64__)
[[gnu::noinline, gnu::target("bmi2,avx2")]] FastStop fast_symbols_bmi2_avx2(Ctx& c, const FastBlock& b,
                                                                           FastCursor& cursor,
                                                                           const uint8_t* in_end,
                                                                           uint8_t* out_end) {
    // Blocks whose codes are long enough to fill both roots (large pictures' blocks) get the
    // form with constant index widths.
    const bool full_roots = b.lit_root_bits == LITLEN_ROOT_BITS && b.dist_root_bits == DIST_ROOT_BITS;
    if (b.root != b.lit_entries) {
        if (full_roots) return fast_symbols_body<32, true, true, true>(c, b, cursor, in_end, out_end);
        return fast_symbols_body<32, true, false, true>(c, b, cursor, in_end, out_end);
    }
    if (full_roots) return fast_symbols_body<32, true, true>(c, b, cursor, in_end, out_end);
    return fast_symbols_body<32, true>(c, b, cursor, in_end, out_end);
}
#endif

FastStop fast_symbols(Ctx& c, const FastBlock& b, FastCursor& cursor, const uint8_t* in_end, uint8_t* out_end) {
#if defined(__x86_64__)
    constexpr int64_t wide = CPU_BMI2 | CPU_AVX2;
    if ((c.cpu_features & wide) == wide) return fast_symbols_bmi2_avx2(c, b, cursor, in_end, out_end);
#endif
    if (b.root != b.lit_entries) return fast_symbols_baseline_pairs(c, b, cursor, in_end, out_end);
    return fast_symbols_baseline(c, b, cursor, in_end, out_end);
}

// A dynamic block's literal/length code: its lengths[0, hlit), and its table (the same object
// as the block's tables' `lit`), which a long block builds again with the widest root.
struct DynamicCode {
    const uint8_t* lengths;
    int64_t hlit;
    LitLenDecodeTable* lit;
};

// One fixed or dynamic block's symbols, up to and including end of block. Always inlined: a
// short stream's time is mostly this call's fixed costs. dynamic: a dynamic block's code, whose
// literals' lengths decide whether it gets a pair root (in pair_root, 2^root_bits entries); null
// for the fixed code, whose literals have 8 or 9 bits.
[[gnu::always_inline]] inline int64_t decode_block(Ctx& c, BitInput& bits, const BlockDecodeTables& t,
                                                   int64_t expected_size, int64_t& out_pos, Checksum& checksum,
                                                   const DynamicCode* dynamic, uint32_t* pair_root) {
    uint8_t* const out = c.cb.scanline_buffer;
    const int64_t window = c.cb.window_size;
    const LitLenDecodeTable& lit = t.lit;
    const DistDecodeTable& dist = t.dist;
    int64_t op = out_pos;
    int64_t status = STATUS_OK;
    bool done = false;

    // Fast loop, in stretches that end at the next checksum piece: each piece is summed while
    // it is still in the cache.
    if (bits.end - REFILL_BYTES >= bits.next && expected_size - FAST_OUTPUT_MARGIN >= op) {
        // Both bounds lie inside their areas.
        const uint8_t* const in_end = bits.in + (bits.end - REFILL_BYTES);
        uint8_t* const out_end = out + (expected_size - FAST_OUTPUT_MARGIN);
        FastBlock block{lit.entry,
                        static_cast<uint32_t>(lit.root_bits),
                        static_cast<uint32_t>(dist.root_bits),
                        out,
                        window,
                        lit.entry};
        FastCursor cursor{bits.in + bits.next, out + op, bits.buf, bits.avail};
        // A dynamic block that goes on past PAIRS_AFTER bytes stops there once: to widen its
        // root, and to see whether a pair root pays.
        int64_t pairs_at = dynamic != nullptr ? op + PAIRS_AFTER : expected_size;
        for (;;) {
            const int64_t piece_end = checksum.done + CHECKSUM_PIECE;
            const int64_t stretch_end = piece_end < pairs_at ? piece_end : pairs_at;
            uint8_t* const stop_at = stretch_end < expected_size - FAST_OUTPUT_MARGIN ? out + stretch_end : out_end;
            const FastStop stop = fast_symbols(c, block, cursor, in_end, stop_at);
            if (stop == FastStop::end_of_block) {
                done = true;
                break;
            }
            if (stop == FastStop::reject) {
                status = STATUS_REJECT;
                break;
            }
            if (cursor.in_next > in_end || cursor.out_next > out_end) break;
            const int64_t at = cursor.out_next - out;
            if (at >= pairs_at) {
                pairs_at = expected_size;
                if (lit.root_bits < lit.widest_root_bits) {
                    // A code of few symbols got a narrow root; with the widest one, its codes up to
                    // LITLEN_ROOT_BITS long take one lookup, and a block whose distance root is whole
                    // too goes to the loop's form with constant index widths. The same code, so the
                    // same symbols.
                    c.trap_if(build_decode_table(c, dynamic->lengths, dynamic->hlit, Alphabet::litlen, 0,
                                                 *dynamic->lit, LITLEN_ROOT_BITS, RootWidth::widest) != 0);
                    block.lit_root_bits = static_cast<uint32_t>(lit.root_bits);
                }
                // bits.next and op are still where the block's fast loop started.
                if (pairs_pay(dynamic->lengths, lit.root_bits, cursor.in_next - (bits.in + bits.next), at - op)) {
                    build_pair_root_for(c.cpu_features, lit.entry, lit.root_bits, pair_root);
                    block.root = pair_root;
                }
            }
            if (at >= piece_end) checksum.catch_up(out, at);
        }
        bits.next = cursor.in_next - bits.in;
        bits.buf = cursor.buf;
        bits.avail = cursor.avail;
        op = cursor.out_next - out;
    }
    if (done || status != STATUS_OK) {
        out_pos = op;
        return status;
    }

    // Careful loop: the reference's tests, in its order, for every symbol. On a local copy of
    // the input state, which the byte stores cannot alias: it stays in registers.
    BitInput in = bits;
    // The index widths, read once: the byte stores below may alias the tables for all the
    // compiler knows.
    const int64_t lit_root = lit.root_bits, dist_root = dist.root_bits;
    // Bits left before the limit: limit - in.pos(), kept as the steps drop bits (a refill moves
    // no position).
    int64_t left = in.limit - in.pos();
    const auto drop = [&](int64_t n) {
        in.drop(n);
        left -= n;
    };
    for (;;) {
        // A step uses at most a match's bits; counted bits past the end are zero either way.
        if (in.avail < STEP_MAX_BITS) in.refill();
        if (left <= 0) {
            status = c.reject(Reason::block_data_short);
            break;
        }
        const uint32_t sym = lookup(lit.entry, lit_root, in.buf);
        const int64_t code_bits = entry_code_length(sym);
        if (entry_kind(sym) == ENTRY_NO_CODE || code_bits > left) {
            status = c.reject(Reason::bad_symbol);
            break;
        }
        static_assert(entry_length(make_entry(ENTRY_LITERAL, 255, 0, MAX_CODE_BITS)) == MAX_CODE_BITS);
        if (entry_is_literal(sym)) {
            // A literal's entry holds no extra bits, so its low 6 bits are its code length: the
            // next lookup waits on a shift by the entry itself, not on taking the length out.
            in.buf >>= sym & 63;
            in.avail -= code_bits;
            left -= code_bits;
            if (op == expected_size) {
                status = c.reject(Reason::output_full);
                break;
            }
            out[op++] = static_cast<uint8_t>(entry_value(sym));
            continue;
        }
        drop(code_bits);
        if (entry_kind(sym) == ENTRY_END) break;
        if (op == expected_size) {
            status = c.reject(Reason::output_full);
            break;
        }
        if (entry_kind(sym) == ENTRY_BAD_LENGTH) {
            status = c.reject(Reason::bad_length);
            break;
        }
        // STEP_MAX_BITS counted: enough for the code, the extra bits, and the distance code
        // with its extra bits, counted or zero past the end.
        const int64_t extra = entry_extra(sym);
        if (extra > left) {
            status = c.reject(Reason::bad_length);
            break;
        }
        const int64_t length = entry_value(sym) + static_cast<int64_t>(low_bits(in.buf, static_cast<uint32_t>(extra)));
        drop(extra);
        if (extra != 0 && length == MAX_MATCH) {
            status = c.reject(Reason::bad_length);
            break;
        }
        if (length > expected_size - op) {
            status = c.reject(Reason::length_too_long);
            break;
        }
        const uint32_t d = lookup(dist.entry, dist_root, in.buf);
        if (entry_kind(d) != ENTRY_DISTANCE || entry_code_length(d) > left) {
            status = c.reject(Reason::bad_distance);
            break;
        }
        drop(entry_code_length(d));
        const int64_t dextra = entry_extra(d);
        if (dextra > left) {
            status = c.reject(Reason::bad_distance);
            break;
        }
        const int64_t distance = entry_value(d) + static_cast<int64_t>(low_bits(in.buf, static_cast<uint32_t>(dextra)));
        drop(dextra);
        if (distance > op || distance > window) {
            status = c.reject(Reason::distance_too_far);
            break;
        }
        // Exact copy: the output may end right behind the match, so nothing is stored past it.
        // Words where each word's source lies wholly before it (a distance of 8 or more), a run
        // of one byte as words of that byte, and bytes for the rest.
        uint8_t* const to = out + op;
        const uint8_t* const from = to - distance;
        int64_t i = 0;
        if (distance >= 8) {
            for (; i + 8 <= length; i += 8) {
                uint64_t word;
                __builtin_memcpy(&word, from + i, 8);
                __builtin_memcpy(to + i, &word, 8);
            }
        } else if (distance == 1) {
            const uint64_t run = uint64_t{from[0]} * 0x0101010101010101u;
            for (; i + 8 <= length; i += 8) __builtin_memcpy(to + i, &run, 8);
        }
        for (; i < length; ++i) to[i] = from[i];
        op += length;
    }
    bits = in;
    out_pos = op;
    return status;
}

int64_t stored_block(Ctx& c, BitInput& bits, int64_t expected_size, int64_t& out_pos) {
    ContextBlock& cb = c.cb;
    bits.drop(bits.avail % 8);  // to the next byte boundary; bit_limit is one, so never past it
    const int64_t len = bits.take(16);
    if (len == -1) return c.reject(Reason::stored_length_short);
    const int64_t nlen = bits.take(16);
    if (nlen == -1) return c.reject(Reason::stored_length_short);
    if (len + nlen != 65535) return c.reject(Reason::stored_length_mismatch);
    if (len > expected_size - out_pos) return c.reject(Reason::stored_too_long);
    const int64_t pos = bits.pos();
    if (8 * len > bits.limit - pos) return c.reject(Reason::stored_past_trailer);
    c.copy(cb.scanline_buffer, out_pos, cb.zlib_buffer, pos / 8, len);
    out_pos += len;
    // The buffered bits were the block's bytes: start again behind them.
    bits.next = pos / 8 + len;
    bits.buf = 0;
    bits.avail = 0;
    return STATUS_OK;
}

// A code-length code and its extra bits: one item of a dynamic block header.
constexpr int64_t MAX_CODE_LENGTH_ITEM_BITS = MAX_CODE_LENGTH_CODE_BITS + 7;
// Code-length codes are at most 7 bits, which the root always indexes: no second level.
static_assert(CODE_LENGTH_ROOT_BITS == MAX_CODE_LENGTH_CODE_BITS);
// A refill leaves at least this many items' bits.
constexpr int64_t ITEMS_PER_REFILL = REFILL_MIN_BITS / MAX_CODE_LENGTH_ITEM_BITS;

// Two header items in one lookup: for each value of the next ITEM_PAIR_BITS input bits, the two
// lengths that the first two items there give, where both are plain lengths (code-length
// symbols 0..15) whose codes together fit those bits. Each item's lookup waits on the shift of
// the one before, so a header sent in short codes, one length an item (the dearest headers to
// read: the most items in the fewest bits), waits on half as many. The bits each pair takes
// are held in one word, four bits an index (0 where the bits do not start such a pair): the
// next step's shift then waits on a shift of that word, not on a load, and the pair's two
// lengths (the first low) are loaded beside it.
constexpr int64_t ITEM_PAIR_BITS = 4;
// Refills of single items before the pair table is built: 32 lengths at least.
constexpr int64_t SINGLE_ITEM_REFILLS = 8;
struct ItemPairTable {
    uint64_t bit_counts;
    uint16_t lengths[int64_t{1} << ITEM_PAIR_BITS];
};
static_assert((int64_t{1} << ITEM_PAIR_BITS) * 4 == 64 && ITEM_PAIR_BITS < 16,
              "a pair's bit count, at most ITEM_PAIR_BITS, takes four bits of the word for each index");

// From the code-length code's table, which is complete (the builder refuses any other), so
// every index of its root holds a code of at most root_bits bits.
void build_item_pairs(const CodeLengthDecodeTable& code, ItemPairTable& pairs) {
    const uint64_t code_mask = (uint64_t{1} << code.root_bits) - 1;
    uint64_t bit_counts = 0;
    for (uint64_t bits = 0; bits < (uint64_t{1} << ITEM_PAIR_BITS); ++bits) {
        const uint32_t first = code.entry[bits & code_mask];
        const uint32_t first_bits = entry_length(first), first_symbol = entry_value(first);
        // The bits past the index read as zeros here; a second code that fits the index lies
        // wholly inside it, and is then the one the input holds (a prefix code). Without
        // branches: the entries' tests would be mispredicted all through a small table.
        const uint32_t second = code.entry[(bits >> (first_bits & 7)) & code_mask];
        const uint32_t both_bits = first_bits + entry_length(second), second_symbol = entry_value(second);
        const bool both_plain = (first_symbol | second_symbol) < 16 && both_bits <= ITEM_PAIR_BITS;
        bit_counts |= static_cast<uint64_t>(both_plain ? both_bits : 0) << (4 * bits);
        pairs.lengths[bits] = static_cast<uint16_t>(first_symbol | second_symbol << 8);
    }
    pairs.bit_counts = bit_counts;
}

// The literal/length and distance code lengths of a dynamic block header, `total` of them,
// with the reference's tests in its order. Checked: each read is tested against the end of the
// input. Unchecked: the caller has found that no read can reach it, so the tests would never
// fail; one refill then serves four steps, with no test of the bits left between them, and a
// step takes two plain lengths at once where `pairs` has them and two are still to come.
template <bool Checked>
[[gnu::always_inline]] inline int64_t read_code_lengths(Ctx& c, BitInput& input, const CodeLengthDecodeTable& code,
                                                        uint8_t* lengths, int64_t total) {
    // The bit input in locals: the length stores are byte stores, which may alias anything
    // reached through a reference, so bits kept there would pass through memory at every item.
    BitInput bits = input;
    const uint64_t code_mask = (uint64_t{1} << code.root_bits) - 1;
    int64_t i = 0;
    // One item; STATUS_OK, or the reject.
    const auto item = [&]() __attribute__((always_inline)) -> int64_t {
        const uint32_t e = code.entry[bits.buf & code_mask];
        const int64_t code_bits = entry_length(e);
        // The code-length code is complete, so only the end of the input can fail it.
        if (Checked && bits.pos() + code_bits > bits.limit) return c.reject(Reason::code_length_symbol);
        const int64_t symbol = entry_value(e);
        if (symbol < 16) {
            // The shift by the entry itself (its low 6 bits are the code length, under 8): the
            // next lookup waits on this shift, not on taking the length out of the entry.
            static_assert(MAX_CODE_LENGTH_CODE_BITS < 64 && ENTRY_LENGTH_BITS >= 6);
            bits.buf >>= e & 63;
            bits.avail -= code_bits;
            lengths[i++] = static_cast<uint8_t>(symbol);
            return STATUS_OK;
        }
        int64_t value = 0, extra_bits = 7, base = 11;
        if (symbol == 16) {
            if (i == 0) return c.reject(Reason::repeat_without_previous);
            value = lengths[i - 1];
            extra_bits = 2;
            base = 3;
        } else if (symbol == 17) {
            extra_bits = 3;
            base = 3;
        }
        if (Checked && bits.pos() + code_bits + extra_bits > bits.limit) return c.reject(Reason::code_length_symbol);
        const int64_t extra = static_cast<int64_t>((bits.buf >> code_bits) & ((uint64_t{1} << extra_bits) - 1));
        bits.drop(code_bits + extra_bits);
        const int64_t count = base + extra;
        if (i + count > total) return c.reject(Reason::repeat_too_long);
        const uint64_t pattern = static_cast<uint64_t>(value) * 0x0101010101010101ull;
        for (int64_t k = 0; k < count; k += 8) __builtin_memcpy(lengths + i + k, &pattern, 8);
        i += count;
        return STATUS_OK;
    };
    const auto finish = [&](int64_t status) {
        input = bits;
        return status;
    };
    if (Checked) {
        while (i < total) {
            if (bits.avail < MAX_CODE_LENGTH_ITEM_BITS) bits.refill();
            if (item() != STATUS_OK) return finish(STATUS_REJECT);
        }
        return finish(STATUS_OK);
    }
    // One refill, then four items (or steps) but none past the last length: STATUS_OK to go on,
    // DONE at the last length, or the reject.
    constexpr int64_t DONE = 1;
    static_assert(DONE != STATUS_OK && DONE != STATUS_REJECT);
    // A pair takes at most ITEM_PAIR_BITS bits, so four steps fit a refill as four items do.
    static_assert(ITEMS_PER_REFILL == 4 && ITEM_PAIR_BITS <= MAX_CODE_LENGTH_ITEM_BITS, "four a refill, written out");
    const auto refill_and_four = [&](auto&& one) __attribute__((always_inline)) -> int64_t {
        bits.refill();
        if (one() != STATUS_OK) return STATUS_REJECT;
        if (i == total) return DONE;
        if (one() != STATUS_OK) return STATUS_REJECT;
        if (i == total) return DONE;
        if (one() != STATUS_OK) return STATUS_REJECT;
        if (i == total) return DONE;
        if (one() != STATUS_OK) return STATUS_REJECT;
        return i == total ? DONE : STATUS_OK;
    };
    // The first items one by one: a header sent mostly as runs ends within them, and the pair
    // table is built only for the long ones that follow (every header has at least 258 lengths).
    for (int64_t r = 0; r < SINGLE_ITEM_REFILLS; ++r) {
        const int64_t status = refill_and_four(item);
        if (status != STATUS_OK) return finish(status == DONE ? STATUS_OK : STATUS_REJECT);
    }
    ItemPairTable pairs;
    build_item_pairs(code, pairs);
    // In a register: the byte stores of the lengths may alias anything in memory.
    const uint64_t pair_bit_counts = pairs.bit_counts;
    // Two plain lengths, or one item. Two plain lengths are what the reference's two items
    // would store, and it tests nothing between them.
    const auto step = [&]() __attribute__((always_inline)) -> int64_t {
        const uint64_t index = bits.buf & ((uint64_t{1} << ITEM_PAIR_BITS) - 1);
        const uint64_t pair_bits = (pair_bit_counts >> (4 * index)) & 15;
        if (pair_bits == 0 || total - i < 2) return item();
        bits.buf >>= pair_bits;
        bits.avail -= static_cast<int64_t>(pair_bits);
        __builtin_memcpy(lengths + i, &pairs.lengths[index], 2);
        i += 2;
        return STATUS_OK;
    };
    for (;;) {
        const int64_t status = refill_and_four(step);
        if (status != STATUS_OK) return finish(status == DONE ? STATUS_OK : STATUS_REJECT);
    }
}

// Slack behind a dynamic header's lengths for the 8-byte stores of repeats; what lands past a
// repeat is overwritten by the lengths that follow it, or lies past the last one and is never
// read.
constexpr int64_t REPEAT_SLACK = 8;
constexpr int64_t HEADER_LENGTHS = MAX_DYNAMIC_LITLEN + DIST_SYMBOLS + REPEAT_SLACK;

// A dynamic block header, with the reference's tests in its order (read_dynamic_tables). Leaves
// the literal/length code's lengths in lengths[0, hlit).
int64_t dynamic_tables(Ctx& c, BitInput& bits, LitLenDecodeTable& lit, DistDecodeTable& dist, uint8_t* lengths,
                       int64_t& hlit) {
    hlit = MIN_DYNAMIC_LITLEN + bits.take(5);
    const int64_t hdist = 1 + bits.take(5);
    const int64_t hclen = 4 + bits.take(4);
    if (hlit < MIN_DYNAMIC_LITLEN || hlit > MAX_DYNAMIC_LITLEN || hdist < 1 || hclen < 4)
        return c.reject(Reason::dynamic_counts);

    // The reference reads the HCLEN 3-bit fields one by one and refuses at the first that the
    // input cannot hold; nothing else is tested between them, so one test for all is the same.
    if (bits.pos() + 3 * hclen > bits.limit) return c.reject(Reason::code_length_code_short);
    for (int64_t i = 0; i < CODE_LENGTH_SYMBOLS; ++i) {
        int64_t len = 0;
        if (i < hclen) {
            if (bits.avail < 3) bits.refill();
            len = static_cast<int64_t>(bits.buf & 7);
            bits.drop(3);
        }
        lengths[CODE_LENGTH_ORDER[i]] = static_cast<uint8_t>(len);
    }
    CodeLengthDecodeTable code_length_code;
    if (build_decode_table(c, lengths, CODE_LENGTH_SYMBOLS, Alphabet::code_length, 1, code_length_code,
                           CODE_LENGTH_ROOT_BITS) != 0)
        return STATUS_REJECT;

    const int64_t total = hlit + hdist;
    // Each item takes at most this many bits and gives at least one length, so where the input
    // holds that many for every length still to come, none of the header's reads can reach
    // its end, and the unchecked form takes out the tests the reference makes.
    const int64_t status = bits.limit - bits.pos() >= total * MAX_CODE_LENGTH_ITEM_BITS
                               ? read_code_lengths<false>(c, bits, code_length_code, lengths, total)
                               : read_code_lengths<true>(c, bits, code_length_code, lengths, total);
    if (status != STATUS_OK) return STATUS_REJECT;
    if (lengths[END_OF_BLOCK] == 0) return c.reject(Reason::no_end_of_block_code);
    if (build_decode_table(c, lengths, hlit, Alphabet::litlen, 0, lit, LITLEN_ROOT_BITS) != 0) return STATUS_REJECT;
    return build_decode_table(c, lengths + hlit, hdist, Alphabet::distance, 0, dist, DIST_ROOT_BITS);
}


}  // namespace

int64_t inflate_zlib_stream(Ctx& c, int64_t compressed_length, int64_t expected_size) {
    ContextBlock& cb = c.cb;
    if (begin_zlib_stream(c, compressed_length, expected_size) != 0) return STATUS_REJECT;
    // begin_zlib_stream refused anything else: every raw write below expected_size and every
    // raw read below bit_limit / 8 stays inside its area.
    c.trap_if(expected_size > SCANLINE_AREA_SIZE || cb.bit_limit > 8 * (ZLIB_AREA_SIZE - 4) ||
              cb.bit_limit % 8 != 0);

    BitInput bits{cb.zlib_buffer, cb.bit_pos / 8, cb.bit_limit / 8, cb.bit_limit, 0, 0,
                  input_tail(cb.zlib_buffer, cb.bit_limit / 8)};
    BlockDecodeTables dynamic;
    uint8_t lengths[HEADER_LENGTHS];
    uint32_t pair_root[PAIR_ROOT_ENTRIES];
    int64_t out_pos = 0, blocks = 0, status = STATUS_OK;
    Checksum checksum{ADLER_START, 0, c.cpu_features};
    bool final_block = false;
    while (!final_block && status == STATUS_OK) {
        if (++blocks > MAX_DEFLATE_BLOCKS) {
            status = c.reject(Reason::too_many_blocks);
            break;
        }
        final_block = bits.take(1) == 1;
        const int64_t type = bits.take(2);  // fails too when the BFINAL read failed
        if (type == -1) {
            status = c.reject(Reason::block_header_short);
        } else if (type == 3) {
            status = c.reject(Reason::block_type);
        } else if (type == 0) {
            status = stored_block(c, bits, expected_size, out_pos);
        } else if (type == 1) {
            status = decode_block(c, bits, FIXED_DECODE_TABLES, expected_size, out_pos, checksum, nullptr, pair_root);
        } else {
            DynamicCode code{lengths, 0, &dynamic.lit};
            status = dynamic_tables(c, bits, dynamic.lit, dynamic.dist, lengths, code.hlit);
            if (status == STATUS_OK)
                status = decode_block(c, bits, dynamic, expected_size, out_pos, checksum, &code, pair_root);
        }
    }
    cb.bit_pos = bits.pos();
    cb.out_pos = out_pos;
    if (status != STATUS_OK) return STATUS_REJECT;
    if (end_zlib_stream(c, compressed_length, expected_size) != 0) return STATUS_REJECT;
    checksum.catch_up(cb.scanline_buffer, out_pos);
    return check_adler32(c, compressed_length - 4, checksum.sums.s1, checksum.sums.s2);
}
