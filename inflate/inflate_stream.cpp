// The table-driven decoder: the zlib stream, block after block. Same acceptance, reasons and
// bytes as the reference decoder (reference_inflate.cpp), step for step; it differs in how it
// gets there:
// - the input goes through a 64-bit bit buffer refilled a word at a time (bit_input.h);
// - one table lookup decodes a whole symbol with its kind, base and extra-bit count
//   (decode_table.h, table_lookup.h);
// - a fast loop runs while margins hold that make the input and output tests of its next step
//   unnecessary: 8 input bytes before the trailer (so no step can run out of bits) and room for
//   a longest match plus a 64-byte overshoot before the expected size (so no write can pass
//   it); it is built for the baseline and again for BMI2 + AVX2 (fast_loop.h, match_copy.h);
// - a careful loop, with every test of the reference in its order, decodes the rest
//   (block_decode.h).
#include "inflate/inflate.h"

#include "inflate/block_decode.h"
#include "inflate/dynamic_header.h"
#include "inflate/zlib_frame.h"

int64_t inflate_zlib_stream(Ctx& c, int64_t compressed_length, int64_t expected_size) {
    ContextBlock& cb = c.cb;
    if (begin_zlib_stream(c, compressed_length, expected_size) != 0) return STATUS_REJECT;
    // begin_zlib_stream refused anything else: every raw write below expected_size and every
    // raw read below bit_limit / 8 stays inside its area.
    c.trap_if(expected_size > SCANLINE_AREA_SIZE || cb.bit_limit > 8 * (ZLIB_AREA_SIZE - 4) ||
              cb.bit_limit % 8 != 0);

    BitInput bits{cb.zlib_buffer, cb.bit_pos / 8, cb.bit_limit / 8, cb.bit_limit, 0, 0,
                  input_tail(cb.zlib_buffer, cb.bit_limit / 8)};
    BlockDecodeTables dynamic;
    uint8_t lengths[HEADER_LENGTHS];
    uint32_t pair_root[PAIR_ROOT_ENTRIES];
    int64_t out_pos = 0, blocks = 0, status = STATUS_OK;
    Checksum checksum{ADLER_START, 0, c.kernels.adler32_update};
    bool final_block = false;
    while (!final_block && status == STATUS_OK) {
        if (++blocks > MAX_DEFLATE_BLOCKS) {
            status = c.reject(Reason::too_many_blocks);
            break;
        }
        final_block = bits.take(1) == 1;
        const int64_t type = bits.take(2);  // fails too when the BFINAL read failed
        if (type == -1) {
            status = c.reject(Reason::block_header_short);
        } else if (type == 3) {
            status = c.reject(Reason::block_type);
        } else if (type == 0) {
            status = stored_block(c, bits, expected_size, out_pos);
        } else if (type == 1) {
            status = decode_block(c, bits, FIXED_DECODE_TABLES, expected_size, out_pos, checksum, nullptr, pair_root);
        } else {
            DynamicCode code{lengths, 0, &dynamic.lit};
            status = dynamic_tables(c, bits, dynamic.lit, dynamic.dist, lengths, code.hlit);
            if (status == STATUS_OK)
                status = decode_block(c, bits, dynamic, expected_size, out_pos, checksum, &code, pair_root);
        }
    }
    cb.bit_pos = bits.pos();
    cb.out_pos = out_pos;
    if (status != STATUS_OK) return STATUS_REJECT;
    if (end_zlib_stream(c, compressed_length, expected_size) != 0) return STATUS_REJECT;
    checksum.catch_up(cb.scanline_buffer, out_pos);
    return check_adler32(c, compressed_length - 4, checksum.sums.s1, checksum.sums.s2);
}
