// Hand-made DEFLATE streams for tests: a bit writer (RFC 1951 bit order), the fixed codes,
// canonical codes for dynamic blocks, and the zlib wrapper with a correct or chosen trailer.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

class BitWriter {
public:
    // Data fields: least significant bit first.
    void bits(uint32_t value, int n) {
        for (int i = 0; i < n; ++i) put_bit((value >> i) & 1);
    }
    // Huffman codes: most significant code bit first.
    void code(uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i) put_bit((code >> i) & 1);
    }
    void align() {
        while (nbits_ != 0) put_bit(0);
    }
    void byte(uint8_t b) { bits(b, 8); }
    // Pads the last byte with `fill` bits.
    Bytes finish(int fill = 0) {
        while (nbits_ != 0) put_bit(fill);
        return out_;
    }
    size_t bit_count() const { return out_.size() * 8 - (nbits_ ? 8 - nbits_ : 0); }

private:
    void put_bit(uint32_t b) {
        if (nbits_ == 0) out_.push_back(0);
        out_.back() |= static_cast<uint8_t>(b << nbits_);
        nbits_ = (nbits_ + 1) % 8;
    }
    Bytes out_;
    int nbits_ = 0;
};

// Fixed literal/length code of RFC 1951, 3.2.6.
inline void fixed_symbol(BitWriter& w, int sym) {
    if (sym < 144) w.code(0x30 + sym, 8);
    else if (sym < 256) w.code(0x190 + sym - 144, 9);
    else if (sym < 280) w.code(sym - 256, 7);
    else w.code(0xC0 + sym - 280, 8);
}
inline void fixed_distance_symbol(BitWriter& w, int sym) { w.code(sym, 5); }

// Length and distance with their extra bits, in the fixed code (no 284-with-31 checks here:
// tests choose the symbols themselves when they want odd ones).
inline void fixed_length(BitWriter& w, int length) {
    static const int base[] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59,
                               67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    int i = 28;
    while (base[i] > length) --i;
    fixed_symbol(w, 257 + i);
    w.bits(static_cast<uint32_t>(length - base[i]), extra[i]);
}
inline void distance_fields(BitWriter& w, int distance, void (*emit)(BitWriter&, int)) {
    static const int base[] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769,
                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    int i = 29;
    while (base[i] > distance) --i;
    emit(w, i);
    const int e = i < 4 ? 0 : i / 2 - 1;
    w.bits(static_cast<uint32_t>(distance - base[i]), e);
}
inline void fixed_match(BitWriter& w, int length, int distance) {
    fixed_length(w, length);
    distance_fields(w, distance, fixed_distance_symbol);
}

// Canonical codes from lengths (RFC 1951, 3.2.2).
inline std::vector<uint32_t> canonical_codes(const std::vector<int>& lengths) {
    int bl_count[16] = {};
    for (int l : lengths) if (l) bl_count[l]++;
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        code = (code + bl_count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t n = 0; n < lengths.size(); ++n)
        if (lengths[n]) codes[n] = next[lengths[n]]++;
    return codes;
}

// A dynamic block header for the given literal/length and distance lengths. The code-length
// code gives symbols 0..15 four bits each (a complete code), so every length is sent literally.
struct DynamicCodes {
    std::vector<int> lit_lengths, dist_lengths;
    std::vector<uint32_t> lit_codes, dist_codes;
};
inline DynamicCodes dynamic_header(BitWriter& w, bool final_block, const std::vector<int>& lit,
                                   const std::vector<int>& dist) {
    w.bits(final_block ? 1 : 0, 1);
    w.bits(2, 2);
    w.bits(static_cast<uint32_t>(lit.size() - 257), 5);
    w.bits(static_cast<uint32_t>(dist.size() - 1), 5);
    w.bits(19 - 4, 4);
    static const int order[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int s : order) w.bits(s < 16 ? 4 : 0, 3);
    for (int l : lit) w.code(static_cast<uint32_t>(l), 4);
    for (int l : dist) w.code(static_cast<uint32_t>(l), 4);
    return {lit, dist, canonical_codes(lit), canonical_codes(dist)};
}
inline void dynamic_symbol(BitWriter& w, const DynamicCodes& c, int sym) {
    w.code(c.lit_codes[sym], c.lit_lengths[sym]);
}

inline uint32_t adler(const Bytes& data) {
    return static_cast<uint32_t>(adler32(adler32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size())));
}

// zlib header (CMF with a correct FCHECK), DEFLATE data, Adler-32 of `output`.
inline Bytes zlib_wrap(const Bytes& deflate, const Bytes& output, uint8_t cmf = 0x78) {
    uint8_t flg = 0;
    while ((cmf * 256 + flg) % 31 != 0) ++flg;
    Bytes z = {cmf, flg};
    z.insert(z.end(), deflate.begin(), deflate.end());
    const uint32_t a = adler(output);
    for (int s = 24; s >= 0; s -= 8) z.push_back(static_cast<uint8_t>(a >> s));
    return z;
}

// One dynamic block in which literal 0 and end of block have one-bit codes (no other
// literal/length symbol and no distance has a code), holding `literals` zero bytes: the
// cheapest block that declares tables of its own.
inline void one_bit_literal_block(BitWriter& w, bool final, size_t literals) {
    static const int order[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    w.bits(final ? 1 : 0, 1);
    w.bits(2, 2);
    w.bits(0, 5);   // HLIT 257
    w.bits(0, 5);   // HDIST 1
    w.bits(14, 4);  // HCLEN 18: up to the position of symbol 1
    for (int s : order) w.bits(s == 1 ? 1 : (s == 18 || s == 0) ? 2 : 0, 3);
    // Code-length code: 1 -> "0", 0 -> "10", 18 -> "11".
    w.code(0, 1);                  // literal 0: length 1
    w.code(3, 2), w.bits(127, 7);  // 138 zeros
    w.code(3, 2), w.bits(106, 7);  // 117 zeros: literals 1..255
    w.code(0, 1);                  // symbol 256: length 1
    w.code(2, 2);                  // the one distance length: 0
    for (size_t i = 0; i < literals; ++i) w.code(0, 1);
    w.code(1, 1);  // end of block
}

// A zlib stream of `size` zero bytes in dynamic blocks of at most `per_block` one-bit literals
// (literal 0 is "0", end of block is "1"): every block pays a header decode and a table build.
inline Bytes one_bit_literal_stream(size_t size, size_t per_block) {
    BitWriter w;
    for (size_t done = 0; done < size;) {
        const size_t n = std::min(per_block, size - done);
        done += n;
        one_bit_literal_block(w, done == size, n);
    }
    return zlib_wrap(w.finish(), Bytes(size, 0));
}

// Zeros in dynamic blocks of `per_block` literals 0 each (the last perhaps fewer). The code has
// a 1-bit literal 0, a 2-bit literal 1, 8-bit codes for literals 2..62 and end of block, and
// sixteen 11-bit literals: a whole 11-bit root, built again for every block, whose literal
// entries mostly hold two literals.
inline Bytes short_literal_block_stream(size_t size, size_t per_block) {
    std::vector<int> lit(257, 0);
    lit[0] = 1, lit[1] = 2;
    for (int i = 2; i <= 62; ++i) lit[static_cast<size_t>(i)] = 8;
    lit[256] = 8;
    for (int i = 63; i < 63 + 16; ++i) lit[static_cast<size_t>(i)] = 11;
    BitWriter w;
    for (size_t done = 0; done < size;) {
        const size_t n = std::min(per_block, size - done);
        done += n;
        const DynamicCodes codes = dynamic_header(w, done == size, lit, {0});
        for (size_t k = 0; k < n; ++k) dynamic_symbol(w, codes, 0);
        dynamic_symbol(w, codes, 256);
    }
    return zlib_wrap(w.finish(), Bytes(size, 0));
}

// One code-length code symbol of a dynamic block header, with its extra bits.
struct LengthItem {
    int symbol, extra, extra_bits;
};

// A dynamic block: the header declaring `lit` and `dist` through `items` in the code-length
// code `cl` (its 19 lengths by symbol), then literal 0 and end of block.
inline void dynamic_block_of_items(BitWriter& w, bool final, const std::vector<int>& lit, const std::vector<int>& dist,
                                   const std::vector<LengthItem>& items, const std::vector<int>& cl) {
    const std::vector<uint32_t> clc = canonical_codes(cl);
    static const int order[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    int hclen = 4;
    for (int j = 0; j < 19; ++j)
        if (cl[static_cast<size_t>(order[j])] != 0) hclen = std::max(hclen, j + 1);
    w.bits(final ? 1 : 0, 1);
    w.bits(2, 2);
    w.bits(static_cast<uint32_t>(lit.size() - 257), 5);
    w.bits(static_cast<uint32_t>(dist.size() - 1), 5);
    w.bits(static_cast<uint32_t>(hclen - 4), 4);
    for (int j = 0; j < hclen; ++j) w.bits(static_cast<uint32_t>(cl[static_cast<size_t>(order[j])]), 3);
    for (const LengthItem& it : items) {
        w.code(clc[static_cast<size_t>(it.symbol)], cl[static_cast<size_t>(it.symbol)]);
        if (it.extra_bits != 0) w.bits(static_cast<uint32_t>(it.extra), it.extra_bits);
    }
    const std::vector<uint32_t> lit_codes = canonical_codes(lit);
    w.code(lit_codes[0], lit[0]);
    w.code(lit_codes[256], lit[256]);
}

// A dynamic block declaring `lit` and `dist` (complete codes, or the accepted incomplete ones)
// in few bits: runs of zeros sent as 17 and 18, runs of a length as 16, the code-length code
// of the symbols used with lengths as even as a complete code allows. It holds literal 0.
inline void run_length_block(BitWriter& w, bool final, const std::vector<int>& lit, const std::vector<int>& dist) {
    std::vector<int> all(lit);
    all.insert(all.end(), dist.begin(), dist.end());
    std::vector<LengthItem> items;
    for (size_t i = 0; i < all.size();) {
        size_t run = 1;
        while (i + run < all.size() && all[i + run] == all[i]) ++run;
        if (all[i] == 0 && run >= 11) {
            const size_t n = std::min<size_t>(run, 138);
            items.push_back({18, static_cast<int>(n - 11), 7});
            i += n;
        } else if (all[i] == 0 && run >= 3) {
            const size_t n = std::min<size_t>(run, 10);
            items.push_back({17, static_cast<int>(n - 3), 3});
            i += n;
        } else if (all[i] != 0 && i > 0 && all[i - 1] == all[i] && run >= 3) {
            const size_t n = std::min<size_t>(run, 6);
            items.push_back({16, static_cast<int>(n - 3), 2});
            i += n;
        } else {
            items.push_back({all[i], 0, 0});
            ++i;
        }
    }
    std::vector<int> used;
    for (const LengthItem& it : items)
        if (std::find(used.begin(), used.end(), it.symbol) == used.end()) used.push_back(it.symbol);
    std::sort(used.begin(), used.end());
    // k symbols: 2^m - k of them get m - 1 bits and the rest m, where 2^m is the least power >= k.
    int m = 0;
    while ((size_t{1} << m) < used.size()) ++m;
    std::vector<int> cl(19, 0);
    const size_t shorter = (size_t{1} << m) - used.size();
    for (size_t j = 0; j < used.size(); ++j) cl[static_cast<size_t>(used[j])] = j < shorter ? m - 1 : m;
    if (used.size() == 1) cl[static_cast<size_t>(used[0])] = 1;  // one symbol: the one-bit code
    dynamic_block_of_items(w, final, lit, dist, items, cl);
}

// A zlib stream of `size` zero bytes in blocks of run_length_block, one literal each.
inline Bytes run_length_block_stream(size_t size, const std::vector<int>& lit, const std::vector<int>& dist) {
    BitWriter w;
    for (size_t done = 0; done < size; ++done) run_length_block(w, done + 1 == size, lit, dist);
    return zlib_wrap(w.finish(), Bytes(size, 0));
}

// The shortest header that fills a whole literal/length root: literals 0..10 take 1..11 bits,
// end of block 11, no distance code.
inline Bytes eleven_bit_code_stream(size_t size) {
    std::vector<int> lit(257, 0);
    for (int i = 0; i <= 10; ++i) lit[static_cast<size_t>(i)] = i + 1;
    lit[256] = 11;
    return run_length_block_stream(size, lit, {0});
}

// A code of 260 literal/length symbols up to 11 bits, 254 of them sent as runs: literal 0 takes
// 1 bit, 1..254 9 bits, 255, end of block and 257 10 bits, 258 and 259 11 bits; no distance code.
inline Bytes many_symbol_code_stream(size_t size) {
    std::vector<int> lit(260, 9);
    lit[0] = 1;
    lit[255] = lit[256] = lit[257] = 10;
    lit[258] = lit[259] = 11;
    return run_length_block_stream(size, lit, {0});
}

// Dynamic blocks whose literal/length and distance codes reach 15 bits, the largest tables a
// header can ask for: literals 0..13 and distances 0..13 take 1..14 bits, literal 14, end of
// block and distances 14 and 15 take 15. A table build of the largest kind for every byte.
inline Bytes long_code_stream(size_t size) {
    std::vector<int> lit(257, 0), dist(16, 0);
    for (int i = 0; i < 14; ++i) lit[static_cast<size_t>(i)] = dist[static_cast<size_t>(i)] = i + 1;
    lit[14] = lit[256] = dist[14] = dist[15] = 15;
    return run_length_block_stream(size, lit, dist);
}

// 273 literal/length symbols of 8 and 9 bits, a complete code with a 9 in every eight lengths,
// so that no eight in a row are equal.
inline std::vector<int> eight_and_nine_bit_code() {
    constexpr size_t symbols = 273, nines = 2 * symbols - 512;  // 8s and 9s fill the code exactly
    std::vector<int> lit(symbols, 8);
    for (size_t k = 0; k < nines; ++k) lit[8 * k + 1] = 9;
    return lit;
}

// The lengths of eight_and_nine_bit_code in as few header items as runs allow: in every eight,
// a 9, an 8, and a repeat of that 8 six times (8 bits with the even code-length code of
// run_length_block), three items where sent one by one they are eight. The table builder
// gets the same mixed words of lengths as from lengths_one_by_one_stream.
inline Bytes eight_and_nine_runs_stream(size_t size) {
    return run_length_block_stream(size, eight_and_nine_bit_code(), {0});
}

// Dynamic blocks that send every length by itself, in as few bits as that allows: the code of
// eight_and_nine_bit_code and no distance code; the code-length code gives 8 one bit, 9 and 0 two.
inline Bytes lengths_one_by_one_stream(size_t size) {
    const std::vector<int> lit = eight_and_nine_bit_code();
    std::vector<LengthItem> items;
    for (int len : lit) items.push_back({len, 0, 0});
    items.push_back({0, 0, 0});  // the one distance length
    std::vector<int> cl(19, 0);
    cl[8] = 1, cl[9] = cl[0] = 2;
    BitWriter w;
    for (size_t done = 0; done < size; ++done) dynamic_block_of_items(w, done + 1 == size, lit, {0}, items, cl);
    return zlib_wrap(w.finish(), Bytes(size, 0));
}

// Stored blocks of the given LEN and NLEN fields, the last one final, each followed by as many
// bytes of payload as LEN says (fewer when the payload runs out), in a zlib stream whose
// trailer is the Adler-32 of the payload.
inline Bytes stored_stream(const std::vector<std::pair<uint16_t, uint16_t>>& len_nlen, const Bytes& payload) {
    BitWriter w;
    for (size_t i = 0; i < len_nlen.size(); ++i) {
        w.bits(i + 1 == len_nlen.size() ? 1 : 0, 1);
        w.bits(0, 2);
        w.align();
        w.bits(len_nlen[i].first, 16);
        w.bits(len_nlen[i].second, 16);
        for (uint16_t k = 0; k < len_nlen[i].first && k < payload.size(); ++k) w.byte(payload[k]);
    }
    return zlib_wrap(w.finish(), payload);
}
