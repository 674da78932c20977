// The kernel table: for each operation that has forms for several instruction sets, the form
// one request runs, and the sets it was chosen for. pipeline/kernels.cpp chooses every entry once a request from the sets it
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

// A function compiled once for all its callers: never inlined, and with GCC never copied into
// a form specialised for one caller's arguments, so that the forms that share it run the one
// body whose speed was measured.
#if __has_attribute(noipa)
#define KERNEL_ONE_BODY __attribute__((noipa))
#else
#define KERNEL_ONE_BODY __attribute__((noinline))
#endif

struct Ctx;
struct AdlerSums;
enum class Alphabet;
enum class RootWidth;
struct FastBlock;
struct FastCursor;
enum class FastStop;

struct KernelTable {
    // The instruction sets (CPU_* bits) the entries below were chosen for.
    int64_t sets;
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
    // The Adler-32 sums after data[0, n) (inflate/adler32.h).
    AdlerSums (*adler32_update)(AdlerSums sums, const uint8_t* data, int64_t n);
    // One block's decode table from its code lengths (inflate/decode_table.h).
    int64_t (*build_decode_table)(Ctx& c, const uint8_t* lengths, int64_t count, Alphabet alphabet,
                                  int64_t require_complete, uint32_t* entries, int64_t capacity, int64_t max_root,
                                  RootWidth width, int64_t& root_bits, int64_t& widest_root_bits);
    // A block's pair root from its literal/length root (inflate/pair_root.h).
    void (*build_pair_root)(const uint32_t* root, int64_t root_bits, uint32_t* pairs);
    // The fast loop of a block on its own root, and on its pair root (inflate/fast_symbols.h).
    FastStop (*fast_symbols)(Ctx& c, const FastBlock& b, FastCursor& cursor, const uint8_t* in_end,
                             uint8_t* out_end);
    FastStop (*fast_symbols_pairs)(Ctx& c, const FastBlock& b, FastCursor& cursor, const uint8_t* in_end,
                                   uint8_t* out_end);
};
