// CRC-32 of PNG chunks. build_crc_table fills the block's table, the byte-at-a-time form;
// check_chunk_crc runs the request's form of png/crc32.h (Ctx::kernels); all give the same register.
#include "png/crc32.h"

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
    uint32_t r = 0xFFFFFFFFu;
    if (start < end) {
        // The range test of every byte read, made once: start .. end - 1 inside the area.
        c.trap_if(start < 0 || end > IMAGE_AREA_SIZE);
        const uint8_t* p = c.cb.image_bytes + start;
        const int64_t n = end - start;
        r = c.kernels.crc32_update(r, p, n);
    }
    r ^= 0xFFFFFFFFu;
    return static_cast<int64_t>(r) == read_u32_be(c, end) ? STATUS_OK : c.reject(Reason::chunk_crc);
}
