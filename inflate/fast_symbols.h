// The fast loop as the kernel table holds it (checked/kernel_table.h): what it reads, where it
// stands and why it stopped, and its forms. The loop itself is in inflate/fast_loop.h, compiled
// with the rest of the table-driven decoder in inflate_stream.cpp; these names have external
// linkage so that pipeline/kernels.cpp can choose among the forms.
#pragma once

#include "checked/checked.h"

// What the fast loop reads: the block's tables and the output's start (distances reach back
// to it at most).
struct FastBlock {
    // The literal/length table, whose second levels links name, and DIST_ENTRIES_OFFSET entries
    // on, the distance table.
    const uint32_t* lit_entries;
    uint32_t lit_root_bits, dist_root_bits;
    const uint8_t* out;
    int64_t window;
    // The literal/length root the loop looks up: the table's own, or its pair root. (Not beside
    // lit_entries: for the fixed tables the two would make a constant pair of addresses, which
    // the compiler keeps in a data section of its own.)
    const uint32_t* root;
};

// Where the fast loop stands; it leaves whole steps behind it.
struct FastCursor {
    const uint8_t* in_next;
    uint8_t* out_next;
    uint64_t buf;
    int64_t avail;
};

enum class FastStop { margin, end_of_block, reject };

// The loop for a block that looks up its own root, and for one that looks up its pair root
// (b.root != b.lit_entries): the portable forms, one each; with BMI2 and AVX2 (x86-64), one
// form for both.
FastStop fast_symbols_portable(Ctx& c, const FastBlock& b, FastCursor& cursor, const uint8_t* in_end,
                               uint8_t* out_end);
FastStop fast_symbols_pairs_portable(Ctx& c, const FastBlock& b, FastCursor& cursor, const uint8_t* in_end,
                                     uint8_t* out_end);
FastStop fast_symbols_bmi2_avx2(Ctx& c, const FastBlock& b, FastCursor& cursor, const uint8_t* in_end,
                                uint8_t* out_end);
