// The kernel table: for each operation that has forms for several instruction sets, the form
// one request runs. pipeline/kernels.cpp chooses every entry once a request from the sets it
// may use and keeps the table in Ctx, which lives for that request; the operations call
// through it once a row or a block (never a pixel or a byte), where they called a form
// directly before.
//
// The table is filled in code at run time: the image has no data section and no relocations,
// and taking a function's address in position-independent code is one PC-relative
// instruction. This header names no kernel, only the shape of each entry, so checked/ depends
// on no folder whose kernels it lists.
#pragma once

#include <stdint.h>

struct KernelTable {
    // Filter types 1 (Sub), 2 (Up), 3 (Average) and 4 (Paeth) on one row of `bytes` data
    // bytes, indexed by type - 1; prev is the row above, or null for a frame's first row
    // (frame/unfilter_rows.h).
    void (*unfilter_row[4])(uint8_t* row, const uint8_t* prev, int64_t bytes);
    // Paeth over a run of 2 or 4 rows at once (frame/unfilter_rows.h).
    void (*unfilter_paeth_rows)(uint8_t* top, int64_t stride, int64_t rows, int64_t bytes);
    // The OVER blend of one row of pixels (frame/blend.h).
    bool (*blend_row_over)(const uint8_t* src, uint8_t* dst, int64_t pixels);
    // The chunk CRC-32 register over p[0, n) (png/crc32.h).
    uint32_t (*crc32_update)(uint32_t reg, const uint8_t* p, int64_t n);
};
