// Root entries that decode two literals in one lookup. Where a literal's code leaves room in the
// root index for the whole code of a second literal, the entry for those bits holds both bytes
// and both codes' length: the fast loop then takes two output bytes per dependent load, which
// is what limits it on literal-heavy data.
#pragma once

#include "inflate/decode_table.h"

// A pair entry is a literal entry (kind ENTRY_LITERAL) whose extra-bit field says how many
// bytes beyond the first it holds (0 or 1); its value is the first byte | the second << 8, and
// its length both codes' lengths together, at most the root's index bits.
constexpr uint32_t literal_pair_entry(uint32_t first, uint32_t second) {
    return make_entry(ENTRY_LITERAL, entry_value(first) | entry_value(second) << 8, 1,
                      entry_length(first) + entry_length(second));
}
constexpr uint32_t entry_literal_bytes(uint32_t e) { return 1 + entry_extra(e); }

// paired[0, 2^root_bits) = t's root entries, each literal followed by a whole second literal
// within the root bits replaced by the pair. Links, lengths, end of block and the entries
// without a code stay as they are; second-level tables stay in t.
void pair_literals(const LitLenDecodeTable& t, uint32_t* paired);
