// A dynamic block's header (RFC 1951, section 3.2.7) for the table-driven decoder: the
// code-length code, the code lengths, and the block's two decode tables.
// One part of the table-driven decoder, whose parts all compile into one translation unit
// (inflate_stream.cpp includes them); its names have internal linkage, so the compiler sees the
// decoder whole and inlines and allocates registers as for one file.
#pragma once

#include "checked/checked.h"
#include "inflate/bit_input.h"
#include "inflate/decode_table.h"

namespace {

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
[[gnu::always_inline]] inline int64_t read_header_lengths(Ctx& c, BitInput& input, const CodeLengthDecodeTable& code,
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
                               ? read_header_lengths<false>(c, bits, code_length_code, lengths, total)
                               : read_header_lengths<true>(c, bits, code_length_code, lengths, total);
    if (status != STATUS_OK) return STATUS_REJECT;
    if (lengths[END_OF_BLOCK] == 0) return c.reject(Reason::no_end_of_block_code);
    if (build_decode_table(c, lengths, hlit, Alphabet::litlen, 0, lit, LITLEN_ROOT_BITS) != 0) return STATUS_REJECT;
    return build_decode_table(c, lengths + hlit, hdist, Alphabet::distance, 0, dist, DIST_ROOT_BITS);
}

}  // namespace inflate_fast
