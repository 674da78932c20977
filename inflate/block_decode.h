// One block of the table-driven decoder: a fixed or dynamic block's symbols (the fast loop in
// stretches, the careful loop with every test of the reference in its order for the rest), and
// a stored block.
// One part of the table-driven decoder, whose parts all compile into one translation unit
// (inflate_stream.cpp includes them); its names have internal linkage, so the compiler sees the
// decoder whole and inlines and allocates registers as for one file.
#pragma once

#include "checked/checked.h"
#include "inflate/bit_input.h"
#include "inflate/decode_table.h"
#include "inflate/fast_loop.h"
#include "inflate/output_checksum.h"
#include "inflate/pair_root.h"
#include "inflate/table_lookup.h"

namespace {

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
            // The request's form of the loop (Ctx::kernels), for the root the block looks up.
            const auto fast_symbols = block.root != block.lit_entries ? c.kernels.fast_symbols_pairs : c.kernels.fast_symbols;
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
                    c.kernels.build_pair_root(lit.entry, lit.root_bits, pair_root);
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

}  // namespace inflate_fast
