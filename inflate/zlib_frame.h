// The zlib (RFC 1950) frame around the DEFLATE data, shared by both decoders and inlined into
// each: on a stream of a few bytes these tests are a fair part of the whole decode.
#pragma once

#include "checked/checked.h"
#include "inflate/adler32.h"

// The zlib header and the stream scalars (0 or 64).
inline int64_t begin_zlib_stream(Ctx& c, int64_t compressed_length, int64_t expected_size) {
    ContextBlock& cb = c.cb;
    if (compressed_length < 8 || compressed_length > ZLIB_AREA_SIZE)
        return c.reject(Reason::zlib_length);
    if (expected_size < 0 || expected_size > SCANLINE_AREA_SIZE)
        return c.reject(Reason::expected_size);

    // RFC 1950 header: deflate with a window of at most 32 KiB, no preset dictionary.
    const int64_t cmf = c.get8(cb.zlib_buffer, 0);
    const int64_t flg = c.get8(cb.zlib_buffer, 1);
    if (c.rem(cmf, 16) != 8) return c.reject(Reason::zlib_method);
    if (cmf >= 128) return c.reject(Reason::zlib_window);
    if ((flg & 32) != 0) return c.reject(Reason::zlib_dictionary);
    if (c.rem(c.add(c.mul(cmf, 256), flg), 31) != 0) return c.reject(Reason::zlib_check);

    cb.window_size = c.shl(256, cmf / 16);
    cb.out_pos = 0;
    cb.bit_pos = 16;
    cb.bit_limit = c.mul(8, c.sub(compressed_length, 4));  // the trailer is never DEFLATE data
    return STATUS_OK;
}

// The end checks once the final block is done: the DEFLATE data ends just before the trailer,
// and the output is complete.
inline int64_t end_zlib_stream(Ctx& c, int64_t compressed_length, int64_t expected_size) {
    ContextBlock& cb = c.cb;
    // The DEFLATE data must end in the byte just before the trailer.
    if (c.add(cb.bit_pos, 7) / 8 != c.sub(compressed_length, 4))
        return c.reject(Reason::spare_bytes_before_trailer);
    if (cb.out_pos != expected_size) return c.reject(Reason::output_short);
    return STATUS_OK;
}

// The trailer against unreduced Adler-32 sums: the stored checksum as one big-endian word,
// held against both reduced sums at once (a mismatch in either half is the same refusal).
inline int64_t check_adler32(Ctx& c, int64_t trailer_offset, uint64_t s1, uint64_t s2) {
    const uint64_t stored = __builtin_bswap32(static_cast<uint32_t>(c.get32(c.cb.zlib_buffer, trailer_offset)));
    const uint64_t low = c.to_unsigned(c.rem(c.to_signed(s1), ADLER_MODULUS));
    const uint64_t high = c.to_unsigned(c.rem(c.to_signed(s2), ADLER_MODULUS));
    if ((high << 16 | low) != stored) return c.reject(Reason::adler32);
    return STATUS_OK;
}
