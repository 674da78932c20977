// The strict zlib (RFC 1950) / DEFLATE (RFC 1951) decoder: zlib_buffer -> scanline_buffer.
#pragma once

#include "checked/checked.h"
#include "inflate/fast_decode.h"

constexpr int64_t MAX_DEFLATE_BLOCKS = 65536;

// 0 when zlib_buffer[0, compressed_length) is exactly one zlib stream that inflates to
// exactly expected_size bytes with a matching Adler-32; 64 otherwise.
int64_t inflate_zlib_stream(Ctx& c, int64_t compressed_length, int64_t expected_size);

// The steps of a stream, exposed for tests.
int64_t inflate_stored_block(Ctx& c, int64_t expected_size);
int64_t read_dynamic_tables(Ctx& c);
int64_t read_code_lengths(Ctx& c, int64_t total);
int64_t inflate_huffman_block(Ctx& c, int64_t expected_size);
int64_t decode_length(Ctx& c, int64_t symbol);
// With a fast table, decodes through it; without one, bit-serially.
int64_t decode_distance(Ctx& c, const FastTable* fast = nullptr);
int64_t verify_adler32(Ctx& c, int64_t trailer_offset);
