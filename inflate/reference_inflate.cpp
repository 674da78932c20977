#include "inflate/reference_inflate.h"

#include "inflate/adler32.h"
#include "inflate/reference_fast_table.h"
#include "inflate/reference_huffman.h"
#include "inflate/zlib_frame.h"

int64_t reference_inflate_zlib_stream(Ctx& c, int64_t compressed_length, int64_t expected_size) {
    if (begin_zlib_stream(c, compressed_length, expected_size) != 0) return STATUS_REJECT;
    int64_t blocks = 0;
    int64_t final_block = 0;
    bool fixed_loaded = false;  // the tables may hold another stream's codes

    while (final_block == 0) {
        blocks = c.add(blocks, 1);
        if (blocks > MAX_DEFLATE_BLOCKS) return c.reject(Reason::too_many_blocks);
        final_block = read_bits(c, 1);
        const int64_t type = read_bits(c, 2);  // fails too when the BFINAL read failed
        if (type == -1) return c.reject(Reason::block_header_short);
        if (type == 3) return c.reject(Reason::block_type);
        if (type == 0) {
            if (inflate_stored_block(c, expected_size) != 0) return STATUS_REJECT;
        } else if (type == 1) {
            if (!fixed_loaded) {
                if (build_fixed_tables(c) != 0) return STATUS_REJECT;
                fixed_loaded = true;
            }
            if (inflate_huffman_block(c, expected_size) != 0) return STATUS_REJECT;
        } else {
            if (read_dynamic_tables(c) != 0) return STATUS_REJECT;
            fixed_loaded = false;
            if (inflate_huffman_block(c, expected_size) != 0) return STATUS_REJECT;
        }
    }

    if (end_zlib_stream(c, compressed_length, expected_size) != 0) return STATUS_REJECT;
    return verify_adler32(c, c.sub(compressed_length, 4));
}

int64_t inflate_stored_block(Ctx& c, int64_t expected_size) {
    ContextBlock& cb = c.cb;
    // bit_limit is a multiple of 8, so the byte boundary is never past it.
    cb.bit_pos = c.mul(c.add(cb.bit_pos, 7) / 8, 8);
    const int64_t len = read_bits(c, 16);
    if (len == -1) return c.reject(Reason::stored_length_short);
    const int64_t nlen = read_bits(c, 16);
    if (nlen == -1) return c.reject(Reason::stored_length_short);
    if (c.add(len, nlen) != 65535) return c.reject(Reason::stored_length_mismatch);
    if (len > c.sub(expected_size, cb.out_pos)) return c.reject(Reason::stored_too_long);
    if (c.mul(8, len) > c.sub(cb.bit_limit, cb.bit_pos)) return c.reject(Reason::stored_past_trailer);
    c.copy(cb.scanline_buffer, cb.out_pos, cb.zlib_buffer, cb.bit_pos / 8, len);
    cb.out_pos = c.add(cb.out_pos, len);
    cb.bit_pos = c.add(cb.bit_pos, c.mul(8, len));
    return STATUS_OK;
}

int64_t read_dynamic_tables(Ctx& c) {
    ContextBlock& cb = c.cb;
    const int64_t hlit = c.add(257, read_bits(c, 5));
    const int64_t hdist = c.add(1, read_bits(c, 5));
    const int64_t hclen = c.add(4, read_bits(c, 4));
    // A failed read shows as 256, 0 or 3. HDIST may be 32 and HCLEN 19.
    if (hlit < 257 || hlit > 286 || hdist < 1 || hclen < 4) return c.reject(Reason::dynamic_counts);

    for (int64_t i = 0; i < 19; ++i) {
        int64_t len = 0;
        if (i < hclen) {
            len = read_bits(c, 3);
            if (len == -1) return c.reject(Reason::code_length_code_short);
        }
        c.put8(cb.code_lengths, code_length_order(i), len);
    }
    if (build_huffman_table(c, 0, 0, 19, 1) != 0) return STATUS_REJECT;
    if (read_code_lengths(c, c.add(hlit, hdist)) != 0) return STATUS_REJECT;
    if (c.get8(cb.code_lengths, 256) == 0) return c.reject(Reason::no_end_of_block_code);
    if (build_huffman_table(c, 0, 0, hlit, 0) != 0) return STATUS_REJECT;
    return build_huffman_table(c, 16, hlit, hdist, 0);
}

int64_t read_code_lengths(Ctx& c, int64_t total) {
    ContextBlock& cb = c.cb;
    int64_t i = 0;
    while (i < total) {
        const int64_t symbol = decode_symbol(c, 0);
        if (symbol == -1) return c.reject(Reason::code_length_symbol);
        if (symbol < 16) {
            c.put8(cb.code_lengths, i, symbol);
            i = c.add(i, 1);
            continue;
        }
        int64_t value = 0, extra_bits = 7, base = 11;
        if (symbol == 16) {
            if (i == 0) return c.reject(Reason::repeat_without_previous);
            value = c.get8(cb.code_lengths, c.sub(i, 1));
            extra_bits = 2;
            base = 3;
        } else if (symbol == 17) {
            extra_bits = 3;
            base = 3;
        }
        const int64_t extra = read_bits(c, extra_bits);
        if (extra == -1) return c.reject(Reason::code_length_symbol);
        const int64_t count = c.add(base, extra);
        if (c.add(i, count) > total) return c.reject(Reason::repeat_too_long);
        for (int64_t k = 0; k < count; ++k) c.put8(cb.code_lengths, c.add(i, k), value);
        i = c.add(i, count);
    }
    return STATUS_OK;
}

int64_t inflate_huffman_block(Ctx& c, int64_t expected_size) {
    ContextBlock& cb = c.cb;
    // A block starts bit-serially; the lookup tables are built only once it has decoded
    // FAST_TABLE_AFTER symbols with at least FAST_TABLE_MIN_OUTPUT bytes still to come, so that
    // neither short blocks nor floods of empty blocks pay for them. Either way the result is
    // the same.
    constexpr int64_t FAST_TABLE_AFTER = 64;
    constexpr int64_t FAST_TABLE_MIN_OUTPUT = 2048;
    FastTable lit_fast, dist_fast;
    bool fast = false;
    int64_t decoded = 0;
    for (;;) {
        if (!fast && decoded == FAST_TABLE_AFTER && !c.bit_serial_decoding &&
            c.sub(expected_size, cb.out_pos) >= FAST_TABLE_MIN_OUTPUT) {
            build_fast_table(c, LITLEN_TABLE, lit_fast);
            build_fast_table(c, DIST_TABLE, dist_fast);
            fast = true;
        }
        decoded = c.add(decoded, 1);
        if (cb.bit_pos >= cb.bit_limit) return c.reject(Reason::block_data_short);
        const int64_t symbol = fast ? decode_symbol_fast(c, LITLEN_TABLE, lit_fast) : decode_symbol(c, LITLEN_TABLE);
        if (symbol == 256) return STATUS_OK;
        if (symbol == -1) return c.reject(Reason::bad_symbol);
        if (cb.out_pos == expected_size) return c.reject(Reason::output_full);
        if (symbol < 256) {
            c.put8(cb.scanline_buffer, cb.out_pos, symbol);
            cb.out_pos = c.add(cb.out_pos, 1);
            continue;
        }
        const int64_t length = decode_length(c, symbol);
        if (length == -1) return c.reject(Reason::bad_length);
        if (length > c.sub(expected_size, cb.out_pos)) return c.reject(Reason::length_too_long);
        const int64_t distance = decode_distance(c, fast ? &dist_fast : nullptr);
        if (distance == -1) return c.reject(Reason::bad_distance);
        if (distance > cb.out_pos || distance > cb.window_size)
            return c.reject(Reason::distance_too_far);

        // Copy in non-overlapping chunks that double in size: the bytes from start onward
        // repeat with period distance, so this equals the byte-at-a-time copy of RFC 1951.
        const int64_t start = c.sub(cb.out_pos, distance);
        const int64_t end = c.add(cb.out_pos, length);
        int64_t span = distance;
        while (cb.out_pos < end) {
            const int64_t remaining = c.sub(end, cb.out_pos);
            const int64_t n = remaining < span ? remaining : span;
            c.copy(cb.scanline_buffer, cb.out_pos, cb.scanline_buffer, start, n);
            cb.out_pos = c.add(cb.out_pos, n);
            span = c.add(span, n);
        }
    }
}

// RFC 1951, 3.2.5, with one departure: 284 with extra value 31 (length 258) is refused.
int64_t decode_length(Ctx& c, int64_t symbol) {
    if (symbol >= 257 && symbol <= 264) return c.sub(symbol, 254);
    if (symbol == 285) return 258;
    if (symbol < 265 || symbol > 284) return -1;  // 286 and 287
    const int64_t index = c.sub(symbol, 265);
    const int64_t e = c.add(1, index / 4);
    const int64_t x = read_bits(c, e);
    if (x == -1 || (symbol == 284 && x == 31)) return -1;
    return c.add(c.add(3, c.shl(c.add(4, c.rem(index, 4)), e)), x);
}

int64_t decode_distance(Ctx& c, const FastTable* fast) {
    const int64_t symbol = fast != nullptr ? decode_symbol_fast(c, DIST_TABLE, *fast) : decode_symbol(c, DIST_TABLE);
    if (symbol == -1 || symbol > 29) return -1;  // 30 and 31 never occur in valid data
    if (symbol < 4) return c.add(symbol, 1);
    const int64_t e = c.sub(symbol / 2, 1);
    const int64_t x = read_bits(c, e);
    if (x == -1) return -1;
    return c.add(c.add(1, c.shl(c.add(2, c.rem(symbol, 2)), e)), x);
}

// RFC 1950 Adler-32, one byte at a time. out_pos never exceeds the output area, and for that
// many bytes of 255 the sums stay below 2^56 (adler32.h), so after the one test below no
// addition can overflow and the modulus is applied once, at the end.
int64_t verify_adler32(Ctx& c, int64_t trailer_offset) {
    ContextBlock& cb = c.cb;
    c.trap_if(static_cast<uint64_t>(cb.out_pos) > ADLER_MAX_BYTES);
    const uint8_t* out = cb.scanline_buffer;
    uint64_t s1 = 1, s2 = 0;
    for (int64_t i = 0; i < cb.out_pos; ++i) {
        s1 += out[i];
        s2 += s1;
    }
    return check_adler32(c, trailer_offset, s1, s2);
}
