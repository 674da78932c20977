// The straightforward decoder that inflate_zlib_stream is held against: the same result, the
// same reason and the same bytes for every input. Tests, fuzz targets and the differential
// corpus only; the module never calls it.
#pragma once

#include "checked/checked.h"
#include "inflate/reference_fast_table.h"

int64_t reference_inflate_zlib_stream(Ctx& c, int64_t compressed_length, int64_t expected_size);

// Its steps, exposed for tests.
int64_t inflate_stored_block(Ctx& c, int64_t expected_size);
int64_t read_dynamic_tables(Ctx& c);
int64_t read_code_lengths(Ctx& c, int64_t total);
int64_t inflate_huffman_block(Ctx& c, int64_t expected_size);
int64_t decode_length(Ctx& c, int64_t symbol);
// With a fast table, decodes through it; without one, bit-serially.
int64_t decode_distance(Ctx& c, const FastTable* fast = nullptr);
int64_t verify_adler32(Ctx& c, int64_t trailer_offset);
