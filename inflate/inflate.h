// The strict zlib (RFC 1950) / DEFLATE (RFC 1951) decoder: zlib_buffer -> scanline_buffer.
#pragma once

#include "checked/checked.h"
#include "inflate/fast_decode.h"


// 0 when zlib_buffer[0, compressed_length) is exactly one zlib stream that inflates to
// exactly expected_size bytes with a matching Adler-32; 64 otherwise. The table-driven decoder
// (fast_inflate.cpp).
int64_t inflate_zlib_stream(Ctx& c, int64_t compressed_length, int64_t expected_size);

// The straightforward decoder that inflate_zlib_stream is held against: the same result, the
// same reason and the same bytes for every input. Tests, fuzz targets and the differential
// corpus only.
int64_t reference_inflate_zlib_stream(Ctx& c, int64_t compressed_length, int64_t expected_size);

// Shared by both decoders (zlib_frame.h): the zlib header and the stream scalars; the end
// checks once the final block is done; the trailer against unreduced Adler-32 sums.
#include "inflate/zlib_frame.h"

// The steps of the reference decoder, exposed for tests.
int64_t inflate_stored_block(Ctx& c, int64_t expected_size);
int64_t read_dynamic_tables(Ctx& c);
int64_t read_code_lengths(Ctx& c, int64_t total);
int64_t inflate_huffman_block(Ctx& c, int64_t expected_size);
int64_t decode_length(Ctx& c, int64_t symbol);
// With a fast table, decodes through it; without one, bit-serially.
int64_t decode_distance(Ctx& c, const FastTable* fast = nullptr);
int64_t verify_adler32(Ctx& c, int64_t trailer_offset);
