#include "inflate/decode_table.h"

namespace {

// Copies entries [0, size) to [size, 2 * size); size is a power of two, at least 2. Every table
// is filled this way: an entry is stored once at its code and repeats through each doubling.
// The moves are inline and of a fixed width: the size changes at every doubling, and a call to
// the string-move copy paid its start-up cost each time, which was the largest part of building
// a tiny block's tables. The empty asm keeps each loop a loop instead of a call to that copy.
template <int64_t Width>
[[gnu::always_inline]] inline void double_entries_by(uint32_t* entries, int64_t size) {
    uint32_t* const to = entries + size;
    if (size * 4 < Width) {
        // 2 or 4 entries: one 8- or 16-byte move.
        if (size == 2) {
            uint64_t pair;
            __builtin_memcpy(&pair, entries, sizeof pair);
            __builtin_memcpy(to, &pair, sizeof pair);
        } else {
            uint8_t quad[16];
            __builtin_memcpy(quad, entries, 16);
            __builtin_memcpy(to, quad, 16);
        }
        return;
    }
    // An unaligned vector of Width bytes that may alias the entries.
    using Piece [[gnu::vector_size(Width), gnu::aligned(4), gnu::may_alias]] = uint32_t;
    for (int64_t i = 0; i < size; i += Width / 4) {
        asm volatile("" : "+r"(i));
        *reinterpret_cast<Piece*>(to + i) = *reinterpret_cast<const Piece*>(entries + i);
    }
}

#if defined(__x86_64__)
// 32-byte moves: Zen and Intel cores store one vector a cycle, of either width.
[[gnu::noinline, gnu::target("avx2")]] void double_entries_avx2(uint32_t* entries, int64_t size) {
    double_entries_by<32>(entries, size);
}
#endif

void double_entries(int64_t cpu_features, uint32_t* entries, int64_t size) {
#if defined(__x86_64__)
    if ((cpu_features & CPU_AVX2) != 0 && size >= 8) return double_entries_avx2(entries, size);
#endif
    (void)cpu_features;
    double_entries_by<16>(entries, size);
}

// Grows a table whose first 2^from_bits entries are final to 2^to_bits entries.
void double_up(int64_t cpu_features, uint32_t* entries, int64_t from_bits, int64_t to_bits) {
    for (int64_t bits = from_bits; bits < to_bits; ++bits) double_entries(cpu_features, entries, int64_t{1} << bits);
}

}  // namespace


int64_t build_decode_table(Ctx& c, const uint8_t* lengths, int64_t count, Alphabet alphabet,
                           int64_t require_complete, uint32_t* entries, int64_t capacity, int64_t max_root,
                           int64_t& root_bits) {
    c.trap_if(static_cast<uint64_t>(count) > static_cast<uint64_t>(LITLEN_SYMBOLS));
    // Positions of the symbols that have a code, found 8 lengths at a time: a declared
    // alphabet is mostly zeros in the cheapest headers, and those cost one test per 8.
    uint16_t coded_symbols[LITLEN_SYMBOLS];
    int64_t coded = 0;
    // 16-bit counts (at most 288 each): cleared with two vector stores, not a string store.
    // len_count[0] counts the uncoded symbols the scan passes; nothing reads it.
    static_assert((MAX_CODE_BITS & (MAX_CODE_BITS + 1)) == 0, "a length masked to MAX_CODE_BITS indexes the counts");
    uint16_t len_count[MAX_CODE_BITS + 1] = {};
    uint8_t largest = 0;
    for (int64_t i = 0; i < count;) {
        if (count - i >= 8) {
            uint64_t word;
            __builtin_memcpy(&word, lengths + i, 8);
            if (word == 0) {
                i += 8;
                continue;
            }
        }
        // Without a branch on each length: every symbol is stored, and only a coded one moves
        // the end of the list on.
        for (const int64_t stop = count - i >= 8 ? i + 8 : count; i < stop; ++i) {
            const uint8_t len = lengths[i];
            largest = len > largest ? len : largest;
            ++len_count[len & MAX_CODE_BITS];
            coded_symbols[coded] = static_cast<uint16_t>(i);
            coded += len != 0;
        }
    }
    c.trap_if(largest > MAX_CODE_BITS);  // every writer stores 0..15

    // The acceptance rules of build_huffman_table, in its order.
    int64_t left = 1, max_len = 0;
    for (int64_t len = 1; len <= MAX_CODE_BITS; ++len) {
        left = 2 * left - len_count[len];
        if (left < 0) return c.reject(Reason::huffman_oversubscribed);
        if (len_count[len] != 0) max_len = len;
    }
    if (left > 0) {
        if (require_complete != 0) return c.reject(Reason::huffman_incomplete);
        if (coded == 0) {
            if (alphabet != Alphabet::distance) return c.reject(Reason::huffman_incomplete);
        } else if (coded != 1 || len_count[1] != 1) {
            return c.reject(Reason::huffman_incomplete);
        }
    }

    int64_t root = max_len < max_root ? max_len : max_root;
    if (root < 1) root = 1;
    c.trap_if((int64_t{1} << root) > capacity);
    root_bits = root;
    if (left > 0) {
        // The two accepted incomplete codes: nothing, or one code of one bit.
        entries[0] = entries[1] = make_entry(ENTRY_NO_CODE, 0, 0, 0);
        if (coded == 1) entries[0] = symbol_entry(alphabet, coded_symbols[0], 1);
        return STATUS_OK;
    }

    // Symbols in canonical order: by length, then by symbol.
    int64_t offset[MAX_CODE_BITS + 2];
    offset[1] = 0;
    for (int64_t len = 1; len <= MAX_CODE_BITS; ++len) offset[len + 1] = offset[len] + len_count[len];
    uint16_t sorted[LITLEN_SYMBOLS];
    for (int64_t j = 0; j < coded; ++j) sorted[offset[lengths[coded_symbols[j]]]++] = coded_symbols[j];

    // Root table, doubled from 2 entries up to 2^root: an entry for a code of len bits is
    // stored once at its reversed code and then repeats through every doubling.
    int64_t code = 0, k = 0, size = 2;
    for (int64_t len = 1; len <= root; ++len) {
        if (len > 1) {
            double_entries(c.cpu_features, entries, size);
            size *= 2;
        }
        for (int64_t n = len_count[len]; n > 0; --n, ++k) {
            entries[code] = symbol_entry(alphabet, sorted[k], len);
            code = next_reversed_code(code, len);
        }
    }

    // Codes longer than the root: second-level tables, one per root prefix, each just large
    // enough for the codes below that prefix (zlib's sizing rule, with the counts still to place).
    // A prefix's codes come one after another in canonical order, so its table is doubled like
    // the root: `filled` is the depth its first entries hold, grown as its codes get longer. The
    // sizing rule gives a prefix exactly the depth of its longest code (every code still to place
    // at a length a prefix's table stops short of lies below that prefix), so each table is full
    // when the next starts.
    int64_t used = size, low = -1, sub_offset = 0, sub_bits = 0, filled = 0;
    for (int64_t len = root + 1; len <= max_len; ++len) {
        for (; len_count[len] > 0; --len_count[len], ++k) {
            const int64_t prefix = code & (size - 1);
            if (prefix != low) {
                c.trap_if(filled != sub_bits);
                sub_bits = len - root;
                int64_t room = int64_t{1} << sub_bits;
                while (sub_bits + root < max_len) {
                    room -= len_count[sub_bits + root];
                    if (room <= 0) break;
                    ++sub_bits;
                    room <<= 1;
                }
                c.trap_if(used + (int64_t{1} << sub_bits) > capacity);
                sub_offset = used;
                used += int64_t{1} << sub_bits;
                low = prefix;
                filled = len - root;
                entries[prefix] = make_entry(ENTRY_LINK, static_cast<uint32_t>(sub_offset),
                                             static_cast<uint32_t>(sub_bits), static_cast<uint32_t>(root));
            }
            double_up(c.cpu_features, entries + sub_offset, filled, len - root);
            filled = len - root;
            entries[sub_offset + (code >> root)] = symbol_entry(alphabet, sorted[k], len);
            code = next_reversed_code(code, len);
        }
    }
    c.trap_if(filled != sub_bits);
    return STATUS_OK;
}
