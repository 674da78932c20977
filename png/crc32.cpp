// CRC-32 of PNG chunks (ISO 3309 / ITU-T V.42, the polynomial that PNG and zlib use).
#include "png/png_header.h"

int64_t build_crc_table(Ctx& c) {
    for (int64_t n = 0; n < 256; ++n) {
        uint64_t r = c.to_unsigned(n);
        for (int k = 0; k < 8; ++k) r = (r & 1) != 0 ? c.shr(r, 1) ^ 0xEDB88320u : c.shr(r, 1);
        c.at(c.cb.crc_table, n) = c.to_signed(r);
    }
    return STATUS_OK;
}

int64_t check_chunk_crc(Ctx& c, int64_t start, int64_t end) {
    uint64_t r = 0xFFFFFFFFu;
    for (int64_t i = start; i < end; ++i) {
        const uint64_t byte = c.to_unsigned(c.get8(c.cb.image_bytes, i));
        const int64_t index = c.to_signed((r ^ byte) & 0xFF);
        r = c.shr(r, 8) ^ c.to_unsigned(c.at(c.cb.crc_table, index));
    }
    r ^= 0xFFFFFFFFu;
    return c.to_signed(r) == read_u32_be(c, end) ? STATUS_OK : c.reject(Reason::chunk_crc);
}
