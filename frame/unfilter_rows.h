// The row forms of scanline unfiltering, 4 bytes a pixel. Each rewrites the data bytes
// row[from, bytes) of one row in place, in increasing order; the bytes before `from` are
// already reconstructed and serve as left neighbours. prev is the reconstructed row above, or
// null for the first row of a frame (no row above: b = c = 0). bytes and from are multiples of 4.
// Every form gives the bytes of the definition (PNG filter method 0) for every input.
#pragma once

#include <stdint.h>

#include "checked/kernel_table.h"

// The Paeth predictor of the PNG specification for bytes a (left), b (up), c (upper left).
inline int64_t paeth_choice(int64_t a, int64_t b, int64_t c) {
    // |p - a|, |p - b|, |p - c| for p = a + b - c; inputs are bytes, so nothing overflows.
    const int64_t pa = b > c ? b - c : c - b;
    const int64_t pb = a > c ? a - c : c - a;
    const int64_t sum = a + b - 2 * c;
    const int64_t pc = sum < 0 ? -sum : sum;
    // The same choice as "a if pa <= pb and pa <= pc, else b if pb <= pc, else c", written
    // as "pb < pa ? (pc < pb ? c : b) : (pc < pa ? c : a)", the outer choice with a mask
    // (all ones or zero) so that no branch depends on the pixel data.
    const int64_t nearer_b = pc < pb ? c : b;
    const int64_t nearer_a = pc < pa ? c : a;
    const int64_t b_side = -static_cast<int64_t>(pb < pa);
    return nearer_a ^ ((nearer_a ^ nearer_b) & b_side);
}

// The row forms, one per filter type and instruction set, in the shape of the kernel table's
// entries (checked/kernel_table.h); pipeline/kernels.cpp chooses among them. Sub ignores prev.
// Portable: one pixel a step, its four bytes side by side (frame/unfilter_portable.cpp).
void unfilter_sub_portable(uint8_t* row, const uint8_t* prev, int64_t bytes);
void unfilter_up_portable(uint8_t* row, const uint8_t* prev, int64_t bytes);
void unfilter_average_portable(uint8_t* row, const uint8_t* prev, int64_t bytes);
void unfilter_paeth_portable(uint8_t* row, const uint8_t* prev, int64_t bytes);
// x86-64, SSE2 (frame/unfilter_x86.cpp): Sub four pixels a step (a prefix sum in one
// register), Up sixteen bytes a step, Average and Paeth one pixel a step in vector lanes.
void unfilter_sub_sse2(uint8_t* row, const uint8_t* prev, int64_t bytes);
void unfilter_up_sse2(uint8_t* row, const uint8_t* prev, int64_t bytes);
void unfilter_average_sse2(uint8_t* row, const uint8_t* prev, int64_t bytes);
void unfilter_paeth_sse2(uint8_t* row, const uint8_t* prev, int64_t bytes);
// Paeth with SSSE3 and SSE4.1 (chosen where the processor has both).
void unfilter_paeth_sse41(uint8_t* row, const uint8_t* prev, int64_t bytes);

// The portable forms' steps from byte `from` of a row to its end: the row forms above run them
// from 0, the vector forms hand them their tails, the wavefront its edges. Kept out of line
// (KERNEL_ONE_BODY, checked/kernel_table.h), so that each is one body for every caller.
KERNEL_ONE_BODY void unfilter_sub_from(uint8_t* row, int64_t from, int64_t bytes);
KERNEL_ONE_BODY void unfilter_up_from(uint8_t* row, const uint8_t* prev, int64_t from, int64_t bytes);
KERNEL_ONE_BODY void unfilter_average_from(uint8_t* row, const uint8_t* prev, int64_t from, int64_t bytes);
KERNEL_ONE_BODY void unfilter_paeth_from(uint8_t* row, const uint8_t* prev, int64_t from, int64_t bytes);

// Paeth over a run of `rows` consecutive rows (2 or 4), `stride` bytes apart, each of `bytes`
// data bytes, the first at `top`. The row above the run, top - stride, is reconstructed. In one
// row every pixel waits for its left neighbour; a wavefront gives the processor `rows` chains
// at once: row j runs one pixel behind row j - 1, so that at step t row j reconstructs pixel
// t - j, whose upper neighbours (pixels t - j - 1 and t - j of row j - 1) row j - 1 finished
// in the steps before. The steps run for t = rows - 1 .. pixels - 1, where every row has a
// pixel to do; the edges are done a pixel at a time: before the steps, the first rows - 1 - j
// pixels of each row j, and after them the last j pixels of each row j, rows in order (row j
// needs all of row j - 1). Each form gives the bytes of the row forms.
void unfilter_paeth_rows_portable(uint8_t* top, int64_t stride, int64_t rows, int64_t bytes);
void unfilter_paeth_rows_sse2(uint8_t* top, int64_t stride, int64_t rows, int64_t bytes);
void unfilter_paeth_rows_sse41(uint8_t* top, int64_t stride, int64_t rows, int64_t bytes);
// The wavefront's edges (rows of fewer than rows - 1 pixels are done wholly here).
void paeth_wavefront_start(uint8_t* top, int64_t stride, int64_t rows, int64_t pixels);
void paeth_wavefront_finish(uint8_t* top, int64_t stride, int64_t rows, int64_t pixels);
