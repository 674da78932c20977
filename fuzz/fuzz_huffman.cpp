// The Huffman table builder on arbitrary length vectors, then a few decodes. The first byte
// picks the table and whether completeness is required; each further byte is one code length.
#include <algorithm>

#include "fuzz/fuzz_harness.h"
#include "inflate/huffman.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    ContextBlock& cb = fuzz::fresh_block();
    const int64_t table = (data[0] & 1) ? DIST_TABLE : LITLEN_TABLE;
    const int64_t require_complete = (data[0] >> 1) & 1;
    const size_t count = std::min<size_t>(size - 1, table == DIST_TABLE ? 32 : 288);
    const int64_t start = table == DIST_TABLE ? 288 : 0;
    for (size_t i = 0; i < count; ++i) cb.code_lengths[start + static_cast<int64_t>(i)] = data[1 + i] % 16;
    Ctx c{cb};
    const int64_t status = build_huffman_table(c, table, start, static_cast<int64_t>(count), require_complete);
    if (status != 0 && status != STATUS_REJECT) std::abort();

    // Independent acceptance: Kraft sum over the lengths, in units of 2^-15.
    int64_t kraft = 0, coded = 0, ones = 0;
    for (size_t i = 0; i < count; ++i) {
        const int len = data[1 + i] % 16;
        if (len == 0) continue;
        kraft += int64_t{1} << (15 - len);
        ++coded;
        ones += len == 1;
    }
    const bool complete = kraft == (int64_t{1} << 15);
    bool acceptable = complete;
    if (kraft < (int64_t{1} << 15) && require_complete == 0)
        acceptable = (coded == 0 && table == DIST_TABLE) || (coded == 1 && ones == 1);
    if ((status == 0) != acceptable) std::abort();
    if (status != 0) return 0;

    // Decode from the input bytes themselves: every result is a symbol with a code, or -1.
    std::memcpy(cb.zlib_buffer, data, size < 64 ? size : 64);
    cb.bit_pos = 0;
    cb.bit_limit = 8 * static_cast<int64_t>(size < 64 ? size : 64);
    for (int k = 0; k < 32; ++k) {
        const int64_t sym = decode_symbol(c, table);
        if (sym == -1) break;
        if (sym < 0 || sym >= static_cast<int64_t>(count) || data[1 + sym] % 16 == 0) std::abort();
    }
    return 0;
}
