// The fast loop: symbols while margins hold that make the input and output tests of its next
// step unnecessary, in the forms it is compiled in. Inside it several literals go per refill and
// matches copy in words, 16- or 32-byte chunks or register patterns (match_copy.h). The careful
// loop (block_decode.h) runs it and does the rest.
// One part of the table-driven decoder, whose parts all compile into one translation unit
// (inflate_stream.cpp includes them); its names have internal linkage, so the compiler sees the
// decoder whole and inlines and allocates registers as for one file. The forms at the end are
// the exception: the kernel table holds them (inflate/fast_symbols.h), so they are external, and
// only inflate_stream.cpp may include this header.
#pragma once

#include "checked/checked.h"
#include "inflate/bit_input.h"
#include "inflate/fast_symbols.h"
#include "inflate/match_copy.h"
#include "inflate/pair_root.h"
#include "inflate/table_lookup.h"

namespace {

// Output room that lets a fast step skip the output tests: five literals, or up to four
// literals and then a longest match, written in pieces that may pass its end by up to 63 bytes.
// (Five entries of a pair root store ten bytes, less than a match; a match after literals in
// the same step has the output tested again first.)
constexpr int64_t FAST_OUTPUT_MARGIN = (ROOT_LITERALS_PER_REFILL - 1) + MAX_MATCH + COPY_OVERSHOOT;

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

}  // namespace

// The loop compiled for the baseline, and again for processors with BMI2 and AVX2: BMI2's
// shifts and bit-field extraction shorten the chain from one lookup to the next, and AVX2 copies
// matches 32 bytes a step. The request's kernels choose (pipeline/kernels.cpp). The portable
// forms for a block's own root and for its pair root are functions of their own: inlined into
// one, the plain form is built about a fifth slower.
[[gnu::noinline]] FastStop fast_symbols_portable(Ctx& c, const FastBlock& b, FastCursor& cursor,
                                                 const uint8_t* in_end, uint8_t* out_end) {
    return fast_symbols_body<16, false>(c, b, cursor, in_end, out_end);
}
[[gnu::noinline]] FastStop fast_symbols_pairs_portable(Ctx& c, const FastBlock& b, FastCursor& cursor,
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
