// The strict zlib (RFC 1950) / DEFLATE (RFC 1951) decoder: zlib_buffer -> scanline_buffer.
#pragma once

#include "checked/checked.h"

// 0 when zlib_buffer[0, compressed_length) is exactly one zlib stream that inflates to
// exactly expected_size bytes with a matching Adler-32; 64 otherwise. The table-driven decoder
// (inflate_stream.cpp); the reference decoder it is held against is in reference_inflate.h.
int64_t inflate_zlib_stream(Ctx& c, int64_t compressed_length, int64_t expected_size);
