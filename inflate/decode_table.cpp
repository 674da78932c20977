#include "inflate/decode_table.h"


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
            __builtin_memcpy(entries + size, entries, static_cast<size_t>(size) * sizeof(uint32_t));
            size *= 2;
        }
        for (int64_t n = len_count[len]; n > 0; --n, ++k) {
            entries[code] = symbol_entry(alphabet, sorted[k], len);
            code = next_reversed_code(code, len);
        }
    }

    // Codes longer than the root: second-level tables, one per root prefix, each just large
    // enough for the codes below that prefix (zlib's sizing rule, with the counts still to place).
    int64_t used = size, low = -1, sub_offset = 0, sub_bits = 0;
    for (int64_t len = root + 1; len <= max_len; ++len) {
        for (; len_count[len] > 0; --len_count[len], ++k) {
            const int64_t prefix = code & (size - 1);
            if (prefix != low) {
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
                entries[prefix] = make_entry(ENTRY_LINK, static_cast<uint32_t>(sub_offset),
                                             static_cast<uint32_t>(sub_bits), static_cast<uint32_t>(root));
            }
            const uint32_t e = symbol_entry(alphabet, sorted[k], len);
            for (int64_t j = code >> root; j < (int64_t{1} << sub_bits); j += int64_t{1} << (len - root))
                entries[sub_offset + j] = e;
            code = next_reversed_code(code, len);
        }
    }
    return STATUS_OK;
}
