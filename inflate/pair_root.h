// A copy of a block's literal/length root in which one entry may give two literals: where the
// root's index bits start with a literal's code and the bits after it still hold a second
// literal's whole code, the entry holds both bytes and both codes' bits, so the fast loop stores
// two bytes for one lookup. Every other entry is the root's own. Streams whose literal codes are
// short (noisy pictures filtered well) spend most of their lookups on literals, one at a time.
#pragma once

#include "inflate/decode_table.h"

// A literal entry of the pair root: value = first byte | second byte << 8, the code-length
// field the number of literals (1 or 2), bits what both codes take; its kind is literal, so the
// fast loop's literal test takes it as one.
constexpr uint32_t pair_entry(uint32_t bytes, uint32_t count, uint32_t bits) {
    return bytes << ENTRY_VALUE_SHIFT | count << ENTRY_CODE_SHIFT | bits;
}
constexpr uint32_t pair_literals(uint32_t e) { return entry_code_length(e); }

// Entries of a pair root for the widest literal/length root.
constexpr int64_t PAIR_ROOT_ENTRIES = int64_t{1} << LITLEN_ROOT_BITS;

// Output a block gives in the fast loop before it may switch to the pair root: the pass costs
// about one lookup an entry, so short blocks (and floods of them) never pay it, and a pass costs
// at most its share of the output already written.
constexpr int64_t PAIRS_AFTER = 4096;

// pairs[0, 2^root_bits) from the root entries root[0, 2^root_bits), in the shape of the kernel
// table's entry (checked/kernel_table.h); pipeline/kernels.cpp chooses the form. Portable
// (inflate/pair_root.cpp), and eight entries a step with AVX2 gathers
// (inflate/pair_root_avx2_x86.cpp), which hands roots of fewer than 8 entries to the portable form.
void build_pair_root_portable(const uint32_t* root, int64_t root_bits, uint32_t* pairs);
void build_pair_root_avx2(const uint32_t* root, int64_t root_bits, uint32_t* pairs);

// Whether a block gains from the pair root: some entry of it would hold two literals, and the
// block so far took at least a bit of input for each byte of output (a block of mostly matches,
// such as drawn pictures give, spends few lookups on literals). Where either fails, the pass and
// the loop's output position, which then waits on each entry's count, cost more than the pairs
// save. Blocks that pass gain even where few entries hold pairs. lit_lengths: the 256 literals'
// code lengths (0: no code); root_bits: the block's root; input_bytes and output_bytes: what the
// block has used and given so far.
bool pairs_pay(const uint8_t* lit_lengths, int64_t root_bits, int64_t input_bytes, int64_t output_bytes);
