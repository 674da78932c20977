#include "inflate/decode_table.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace {

// Copies entries [0, size) to [size, 2 * size); size is a power of two, at least 2. Every table
// is filled this way: an entry is stored once at its code and repeats through each doubling.
// The moves are inline and of a fixed width: the size changes at every doubling, and a call to
// the string-move copy paid its start-up cost each time, which was the largest part of building
// a tiny block's tables. The empty asm keeps each loop a loop instead of a call to that copy.
template <int64_t Width>
[[gnu::always_inline]] inline void double_entries_by(uint32_t* entries, int64_t size) {
    uint32_t* const to = entries + size;
    // Sizes are powers of two from 2, and double_entries sends a size to a form only where
    // size * 4 >= Width, except 2 entries for the 16-byte form: one 8-byte move.
    if (size == 2) {
        uint64_t pair;
        __builtin_memcpy(&pair, entries, sizeof pair);
        __builtin_memcpy(to, &pair, sizeof pair);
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

// Avx2: the builder's form for processors with AVX2 (see build_table below).
template <bool Avx2>
void double_entries(uint32_t* entries, int64_t size) {
#if defined(__x86_64__)
    if constexpr (Avx2)
        if (size >= 8) return double_entries_avx2(entries, size);
#endif
    double_entries_by<16>(entries, size);
}

// Zeros `bytes` bytes (a multiple of 16) at `to` with 16-byte stores. A zero initialiser of a
// few hundred bytes became a string store, whose start-up cost was paid three times a block.
// The empty asm keeps the loop a loop instead of a call to the string set.
[[gnu::always_inline]] inline void clear_with_vectors(void* to, int64_t bytes) {
    using Piece [[gnu::vector_size(16), gnu::aligned(1), gnu::may_alias]] = uint8_t;
    uint8_t* const base = static_cast<uint8_t*>(to);
    for (int64_t i = 0; i < bytes; i += 16) {
        asm volatile("" : "+r"(i));
        *reinterpret_cast<Piece*>(base + i) = Piece{};
    }
}

constexpr uint64_t EACH_BYTE = 0x0101010101010101ull;

// What the builder learns from one pass over the lengths.
struct LengthCensus {
    uint16_t len_count[MAX_CODE_BITS + 1];
    // Every length ORed together: a bit above MAX_CODE_BITS in any byte is a length too large.
    uint64_t any_bits;
    // Bit w: the word of lengths 8w .. 8w + 7 is 8 times one length (in uniform_words[length]),
    // or mixed and not all zeros (in mixed_words). The canonical order visits only these.
    uint64_t uniform_words[MAX_CODE_BITS + 1];
    uint64_t mixed_words;
};
static_assert(LITLEN_SYMBOLS / 8 <= 64);

// Alphabets of at most this many lengths (the code-length code's, and the distance code's)
// count in two sets; longer ones in eight.
constexpr int64_t SMALL_ALPHABET = 32;

// Counts lengths[0, count), 8 at a time where they are all 0 (a declared alphabet is mostly
// zeros in the cheapest headers) or all equal (as runs in the header make them). 16-bit counts
// (at most 288 each) in `Sets` sets, byte k of a word counting in set k % Sets: an increment
// waits on the store of the one before it in its set, so in runs of one length two sets made
// chains of four increments a word, where eight make one. Clearing and summing eight sets is
// the larger cost for the few lengths of the small alphabets, which keep two. Index 0 counts
// some of the uncoded symbols; nothing reads it.
template <int64_t Sets>
[[gnu::always_inline]] inline void take_census(const uint8_t* lengths, int64_t count, LengthCensus& census) {
    static_assert((MAX_CODE_BITS & (MAX_CODE_BITS + 1)) == 0, "a length masked to MAX_CODE_BITS indexes the counts");
    static_assert(Sets == 2 || Sets == 4 || Sets == 8);
    uint16_t counts[Sets][MAX_CODE_BITS + 1];
    clear_with_vectors(counts, sizeof counts);
    clear_with_vectors(census.uniform_words, sizeof census.uniform_words);
    uint64_t any_bits = 0, mixed_words = 0;
    int64_t i = 0;
    for (; count - i >= 8; i += 8) {
        uint64_t word;
        __builtin_memcpy(&word, lengths + i, 8);
        if (word == 0) continue;
        any_bits |= word;
        const uint8_t first = static_cast<uint8_t>(word);
        if (word == first * EACH_BYTE) {
            counts[0][first & MAX_CODE_BITS] = static_cast<uint16_t>(counts[0][first & MAX_CODE_BITS] + 8);
            census.uniform_words[first & MAX_CODE_BITS] |= uint64_t{1} << (i >> 3);
            continue;
        }
        mixed_words |= uint64_t{1} << (i >> 3);
        // The word's eight lengths taken from the register, written out.
#pragma GCC unroll 8
        for (int64_t k = 0; k < 8; ++k) ++counts[k % Sets][(word >> (8 * k)) & MAX_CODE_BITS];
    }
    for (; i < count; ++i) {
        any_bits |= lengths[i];
        ++counts[i % Sets][lengths[i] & MAX_CODE_BITS];
    }
    census.any_bits = any_bits;
    census.mixed_words = mixed_words;
    // The sets summed eight counts at a time.
    using EightCounts [[gnu::vector_size(16), gnu::aligned(2), gnu::may_alias]] = uint16_t;
    static_assert((MAX_CODE_BITS + 1) % 8 == 0);
    for (int64_t len = 0; len <= MAX_CODE_BITS; len += 8) {
        EightCounts sum = *reinterpret_cast<const EightCounts*>(&counts[0][len]);
#pragma GCC unroll 8
        for (int64_t k = 1; k < Sets; ++k) sum += *reinterpret_cast<const EightCounts*>(&counts[k][len]);
        *reinterpret_cast<EightCounts*>(&census.len_count[len]) = sum;
    }
}

// Byte values with their bits in the opposite order.
constexpr struct ByteReversal {
    uint8_t of[256];
    constexpr ByteReversal() : of{} {
        for (int v = 0; v < 256; ++v)
            for (int b = 0; b < 8; ++b) of[v] |= static_cast<uint8_t>(((v >> b) & 1) << (7 - b));
    }
} BYTE_REVERSAL;

// Values of ROOT_REVERSAL_BITS bits with their bits in the opposite order: a root code of len
// bits reversed is one load, of[code << (ROOT_REVERSAL_BITS - len)].
constexpr int64_t ROOT_REVERSAL_BITS = LITLEN_ROOT_BITS;
static_assert(LITLEN_ROOT_BITS <= ROOT_REVERSAL_BITS && DIST_ROOT_BITS <= ROOT_REVERSAL_BITS &&
              CODE_LENGTH_ROOT_BITS <= ROOT_REVERSAL_BITS);
constexpr struct RootReversal {
    uint16_t of[1 << ROOT_REVERSAL_BITS];
    constexpr RootReversal() : of{} {
        for (int v = 0; v < (1 << ROOT_REVERSAL_BITS); ++v)
            for (int b = 0; b < ROOT_REVERSAL_BITS; ++b)
                of[v] |= static_cast<uint16_t>(((v >> b) & 1) << (ROOT_REVERSAL_BITS - 1 - b));
    }
} ROOT_REVERSAL;

// The len-bit code `code` with its bits in input order (its first bit lowest), len 1..15.
inline int64_t reversed_code(int64_t code, int64_t len) {
    const uint32_t c16 = static_cast<uint32_t>(code);
    const uint32_t r16 = static_cast<uint32_t>(BYTE_REVERSAL.of[c16 & 0xFF]) << 8 | BYTE_REVERSAL.of[(c16 >> 8) & 0xFF];
    return static_cast<int64_t>(r16 >> (16 - len));
}

// Each symbol's entry less its code length: a code of len bits adds len to both the bit count
// and the code-length field, so the entry is one load and one add, with no test of the kind.
// Every alphabet has a template for each symbol the builder takes (count <= LITLEN_SYMBOLS).
constexpr uint32_t ENTRY_PER_CODE_BIT = 1u << ENTRY_CODE_SHIFT | 1u;
struct EntryTemplates {
    uint32_t of_alphabet[3][LITLEN_SYMBOLS];
    constexpr EntryTemplates() : of_alphabet{} {
        const Alphabet alphabets[] = {Alphabet::code_length, Alphabet::litlen, Alphabet::distance};
        for (int a = 0; a < 3; ++a)
            for (int64_t s = 0; s < LITLEN_SYMBOLS; ++s) of_alphabet[a][s] = symbol_entry(alphabets[a], s, 0);
    }
    constexpr const uint32_t* of(Alphabet alphabet) const { return of_alphabet[static_cast<int>(alphabet)]; }
};
static_assert(static_cast<int>(Alphabet::code_length) == 0 && static_cast<int>(Alphabet::litlen) == 1 &&
              static_cast<int>(Alphabet::distance) == 2);
constexpr EntryTemplates ENTRY_TEMPLATES;

constexpr bool templates_give_every_entry() {
    const Alphabet alphabets[] = {Alphabet::code_length, Alphabet::litlen, Alphabet::distance};
    for (Alphabet a : alphabets)
        for (int64_t s = 0; s < LITLEN_SYMBOLS; ++s)
            for (uint32_t len = 1; len <= MAX_CODE_BITS; ++len)
                if (ENTRY_TEMPLATES.of(a)[s] + len * ENTRY_PER_CODE_BIT != symbol_entry(a, s, len)) return false;
    return true;
}
static_assert(templates_give_every_entry(), "a template plus the code length is the symbol's entry");

// Grows a table whose first 2^from_bits entries are final to 2^to_bits entries.
template <bool Avx2>
void double_up(uint32_t* entries, int64_t from_bits, int64_t to_bits) {
    for (int64_t bits = from_bits; bits < to_bits; ++bits) double_entries<Avx2>(entries, int64_t{1} << bits);
}

// The builder, in the form of the instruction sets it is compiled for: Sse2 compares 16
// lengths at once in the canonical order's search, Avx2 doubles tables of 8 entries or more
// with 32-byte moves. Each form at the end of the file is this body whole (inlined), so a
// block's tables cost one call each, as before there were forms: floods of tiny blocks build
// three tables a block.
template <bool Sse2, bool Avx2>
[[gnu::always_inline]] inline int64_t build_table(Ctx& c, const uint8_t* lengths, int64_t count, Alphabet alphabet,
                                                  int64_t require_complete, uint32_t* entries, int64_t capacity,
                                                  int64_t max_root, RootWidth width, int64_t& root_bits,
                                                  int64_t& widest_root_bits) {
    c.trap_if(static_cast<uint64_t>(count) > static_cast<uint64_t>(LITLEN_SYMBOLS));
    // The lengths' census; large alphabets spread their counts over more sets.
    LengthCensus census;
    if (count > SMALL_ALPHABET)
        take_census<8>(lengths, count, census);
    else
        take_census<2>(lengths, count, census);
    c.trap_if((census.any_bits & ~(MAX_CODE_BITS * EACH_BYTE)) != 0);  // every writer stores 0..15
    uint16_t* const len_count = census.len_count;
    const uint64_t* const uniform_words = census.uniform_words;
    const uint64_t mixed_words = census.mixed_words;
    int64_t coded = 0;

    // The acceptance rules of build_huffman_table, in its order.
    int64_t left = 1, max_len = 0;
    for (int64_t len = 1; len <= MAX_CODE_BITS; ++len) {
        coded += len_count[len];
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

    // The root indexes max_root bits, or fewer where the longest code is shorter, or where few
    // symbols have codes: a root of 2^r entries for a handful of codes is nearly all copies, and
    // a flood of blocks declaring a few long codes would pay that fill for every block. It
    // keeps at least 16 entries a symbol (and 8 bits), so a code of many symbols keeps its
    // whole root, and the rarely used long codes of a small one go through second-level tables.
    // A literal/length code keeps 64 entries a symbol: scanline data filtered well has few
    // distinct literals (the photo-like corpus files' blocks code some 24 to 50 symbols, in codes
    // of up to 12 to 15 bits), and below the root their longer codes, used often enough there,
    // each cost a second lookup. RootWidth::widest skips the symbol count's limit: the decoder
    // builds a block's code again that way once the block has given enough output to repay it.
    int64_t root = max_len < max_root ? max_len : max_root;
    if (root < 1) root = 1;
    widest_root_bits = root;
    const int64_t entries_a_symbol_bits = alphabet == Alphabet::litlen ? 6 : 4;
    const int64_t few_symbols_root =
        64 - __builtin_clzll(static_cast<uint64_t>(coded) | 1) + entries_a_symbol_bits - 1;
    const int64_t root_floor = few_symbols_root > MIN_LIMITED_ROOT_BITS ? few_symbols_root : MIN_LIMITED_ROOT_BITS;
    if (width == RootWidth::fitted && root > root_floor) root = root_floor;
    c.trap_if((int64_t{1} << root) > capacity);
    root_bits = root;
    if (left > 0) {
        // The two accepted incomplete codes: nothing, or one code of one bit.
        entries[0] = entries[1] = make_entry(ENTRY_NO_CODE, 0, 0, 0);
        if (coded == 1) {
            int64_t symbol = 0;
            while (lengths[symbol] == 0) ++symbol;
            entries[0] = symbol_entry(alphabet, symbol, 1);
        }
        return STATUS_OK;
    }

    const uint32_t* const templates = ENTRY_TEMPLATES.of(alphabet);
    const auto entry_for = [templates](uint16_t symbol, int64_t len) {
        return templates[symbol] + static_cast<uint32_t>(len) * ENTRY_PER_CODE_BIT;
    };

    // Canonical order is by length, then by symbol: each length that has codes takes the words
    // of 8 lengths equal to it whole, searches the mixed words for bytes equal to it (8 bytes a
    // step, with no carry between bytes), then the lengths past the last whole word one by one.
    constexpr uint64_t LOW_SEVEN = 0x7F7F7F7F7F7F7F7Full;
    const int64_t tail_start = count & ~int64_t{7};
    const auto each_symbol_of_length = [&](int64_t len, auto&& place) {
#if defined(__x86_64__)
        // With vector compares, 16 lengths at once: the 16 lengths of every pair of words that
        // holds a mixed word or a uniform word of this length, then those past the last whole
        // 16 from a load that ends at the last length, shifted past the ones already compared
        // (nothing past `count` is read). A length's symbols are the bits of the results, all 16
        // at once where the pair is two uniform words of it.
        if (Sse2 && count >= 16) {
            const __m128i pattern = _mm_set1_epi8(static_cast<char>(len));
            const auto equal_at = [&](int64_t at) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lengths + at));
                return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, pattern)));
            };
            const int64_t whole = count >> 4, tail = count & 15;
            constexpr uint64_t EVEN_WORDS = 0x5555555555555555ull;
            const uint64_t words = mixed_words | uniform_words[len];
            // Bit 2j: lengths 16j .. 16j + 15 hold some of this length's.
            const uint64_t pairs = (words | words >> 1) & EVEN_WORDS & ((uint64_t{1} << (2 * whole)) - 1);
            for (uint64_t m = pairs; m != 0; m &= m - 1) {
                const int64_t base = 8 * __builtin_ctzll(m);
                const uint32_t equal = equal_at(base);
                if (equal == 0xFFFF) {
                    for (int64_t k = 0; k < 16; ++k) place(base + k);
                    continue;
                }
                for (uint32_t e = equal; e != 0; e &= e - 1) place(base + __builtin_ctz(e));
            }
            if (tail != 0)
                for (uint32_t e = equal_at(count - 16) >> (16 - tail); e != 0; e &= e - 1) place(16 * whole + __builtin_ctz(e));
            return;
        }
#endif
        const uint64_t pattern = static_cast<uint64_t>(len) * EACH_BYTE, uniform = uniform_words[len];
        for (uint64_t words = mixed_words | uniform; words != 0; words &= words - 1) {
            const int64_t base = 8 * __builtin_ctzll(words);
            if (((uniform >> (base >> 3)) & 1) != 0) {
                for (int64_t k = 0; k < 8; ++k) place(base + k);
                continue;
            }
            uint64_t word;
            __builtin_memcpy(&word, lengths + base, 8);
            const uint64_t differs = word ^ pattern;
            // The top bit of each byte of `differs` that is 0.
            for (uint64_t equal = ~(((differs & LOW_SEVEN) + LOW_SEVEN) | differs) & ~LOW_SEVEN; equal != 0;
                 equal &= equal - 1)
                place(base + (__builtin_ctzll(equal) >> 3));
        }
        for (int64_t s = tail_start; s < count; ++s)
            if (lengths[s] == len) place(s);
    };

    // Root table, doubled from 2 entries up to 2^root: an entry for a code of len bits is
    // stored once at its reversed code and then repeats through every doubling. The canonical
    // code counts up by one (and doubles from one length to the next); each code's reversal is
    // looked up apart from it, so consecutive codes do not wait on each other.
    c.trap_if(root > ROOT_REVERSAL_BITS);
    int64_t canonical = 0, size = 2;
    for (int64_t len = 1; len <= root; ++len) {
        if (len > 1) {
            double_entries<Avx2>(entries, size);
            size *= 2;
            canonical <<= 1;
        }
        if (len_count[len] == 0) continue;
        // The codes counted in the reversal table's index, one add a code.
        const int64_t spread = ROOT_REVERSAL_BITS - len;
        const uint64_t step = uint64_t{1} << spread;
        uint64_t index = static_cast<uint64_t>(canonical) << spread;
        each_symbol_of_length(len, [&](int64_t symbol) {
            entries[ROOT_REVERSAL.of[index]] = entry_for(static_cast<uint16_t>(symbol), len);
            index += step;
        });
        canonical = static_cast<int64_t>(index >> spread);
    }
    // The symbols of the longer codes, in canonical order.
    uint16_t sorted[LITLEN_SYMBOLS];
    int64_t placed = 0;
    for (int64_t len = root + 1; len <= max_len; ++len)
        if (len_count[len] != 0)
            each_symbol_of_length(len, [&](int64_t symbol) { sorted[placed++] = static_cast<uint16_t>(symbol); });
    int64_t k = 0;

    // Codes longer than the root: second-level tables, one per root prefix, each just large
    // enough for the codes below that prefix (zlib's sizing rule, with the counts still to place).
    // A prefix's codes come one after another in canonical order, so its table is doubled like
    // the root: `filled` is the depth its first entries hold, grown as its codes get longer. The
    // sizing rule gives a prefix exactly the depth of its longest code (every code still to place
    // at a length a prefix's table stops short of lies below that prefix), so each table is full
    // when the next starts.
    int64_t used = size, low = -1, sub_offset = 0, sub_bits = 0, filled = 0;
    for (int64_t len = root + 1; len <= max_len; ++len) {
        canonical <<= 1;
        for (; len_count[len] > 0; --len_count[len], ++k, ++canonical) {
            const int64_t code = reversed_code(canonical, len);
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
            double_up<Avx2>(entries + sub_offset, filled, len - root);
            filled = len - root;
            entries[sub_offset + (code >> root)] = entry_for(sorted[k], len);
        }
    }
    c.trap_if(filled != sub_bits);
    return STATUS_OK;
}

}  // namespace

// The forms the kernel table holds (pipeline/kernels.cpp chooses).
#if defined(__x86_64__)
int64_t build_decode_table_avx2(Ctx& c, const uint8_t* lengths, int64_t count, Alphabet alphabet,
                                int64_t require_complete, uint32_t* entries, int64_t capacity, int64_t max_root,
                                RootWidth width, int64_t& root_bits, int64_t& widest_root_bits) {
    return build_table<true, true>(c, lengths, count, alphabet, require_complete, entries, capacity, max_root,
                                   width, root_bits, widest_root_bits);
}
int64_t build_decode_table_sse2(Ctx& c, const uint8_t* lengths, int64_t count, Alphabet alphabet,
                                int64_t require_complete, uint32_t* entries, int64_t capacity, int64_t max_root,
                                RootWidth width, int64_t& root_bits, int64_t& widest_root_bits) {
    return build_table<true, false>(c, lengths, count, alphabet, require_complete, entries, capacity, max_root,
                                    width, root_bits, widest_root_bits);
}
#endif
int64_t build_decode_table_portable(Ctx& c, const uint8_t* lengths, int64_t count, Alphabet alphabet,
                                    int64_t require_complete, uint32_t* entries, int64_t capacity, int64_t max_root,
                                    RootWidth width, int64_t& root_bits, int64_t& widest_root_bits) {
    return build_table<false, false>(c, lengths, count, alphabet, require_complete, entries, capacity, max_root,
                                     width, root_bits, widest_root_bits);
}
