// The Huffman table builders on arbitrary length vectors: the reference's build_huffman_table
// against an independent Kraft-sum verdict, and the table-driven decoder's build_decode_table
// against build_huffman_table (same verdict, same reason, and for every bit pattern the symbol
// and code length that decode_symbol finds), built with the root fitted to the symbols and with
// the widest root. The first byte picks the table and whether completeness is required; each
// further byte is one code length.
#include <algorithm>

#include "fuzz/fuzz_harness.h"
#include "inflate/decode_table.h"
#include "inflate/reference_huffman.h"
#include "pipeline/kernels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    ContextBlock& cb = fuzz::fresh_block();
    const int64_t table = (data[0] & 1) ? DIST_TABLE : LITLEN_TABLE;
    const int64_t require_complete = (data[0] >> 1) & 1;
    const size_t count = std::min<size_t>(size - 1, table == DIST_TABLE ? 32 : 288);
    const int64_t start = table == DIST_TABLE ? 288 : 0;
    uint8_t lengths[288];
    for (size_t i = 0; i < count; ++i) lengths[i] = cb.code_lengths[start + static_cast<int64_t>(i)] = data[1 + i] % 16;
    Ctx c{cb};
    const int64_t status = build_huffman_table(c, table, start, static_cast<int64_t>(count), require_complete);
    if (status != 0 && status != STATUS_REJECT) std::abort();

    // Independent acceptance: Kraft sum over the lengths, in units of 2^-15.
    int64_t kraft = 0, coded = 0, ones = 0;
    for (size_t i = 0; i < count; ++i) {
        const int len = lengths[i];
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

    // The table-driven builder: same verdict and reason. Its code-length alphabet keeps each
    // symbol's number as the entry value, so any alphabet can be compared.
    Ctx fast{cb};
    choose_kernels(fast, detect_cpu_features());  // the widest form this processor has
    LitLenDecodeTable decode;
    const Alphabet alphabet = table == DIST_TABLE ? Alphabet::distance : Alphabet::code_length;
    // The roots the decoder uses: 11 bits for any alphabet, 8 for distance-sized ones (the
    // table sizes are proved for those pairs only).
    const int64_t max_root = (data[0] >> 2) % 2 == 0 || count > 32 ? LITLEN_ROOT_BITS : DIST_ROOT_BITS;
    const int64_t fast_status = build_decode_table(fast, lengths, static_cast<int64_t>(count), alphabet,
                                                   require_complete, decode, max_root);
    if (fast_status != status || fast.last_reject != c.last_reject) std::abort();
    // The same build on the portable forms: the same verdict and reason, and below the same entries.
    Ctx portable{cb};
    choose_kernels(portable, CPU_PORTABLE);
    LitLenDecodeTable portable_decode;
    const int64_t portable_status = build_decode_table(portable, lengths, static_cast<int64_t>(count), alphabet,
                                                       require_complete, portable_decode, max_root);
    if (portable_status != status || portable.last_reject != c.last_reject) std::abort();
    // And with the widest root, as a long block's code is built again: the same verdict and
    // reason, the root its longest code needs, and below the same entries.
    Ctx wide{cb};
    choose_kernels(wide, CPU_BASELINE);
    LitLenDecodeTable wide_decode;
    const int64_t wide_status = build_decode_table(wide, lengths, static_cast<int64_t>(count), alphabet,
                                                   require_complete, wide_decode, max_root, RootWidth::widest);
    if (wide_status != status || wide.last_reject != c.last_reject) std::abort();
    if (status != 0) return 0;
    if (portable_decode.root_bits != decode.root_bits) std::abort();
    const int64_t longest = *std::max_element(lengths, lengths + count);
    const int64_t widest = std::max<int64_t>(1, std::min(longest, max_root));
    if (decode.widest_root_bits != widest || wide_decode.root_bits != widest || wide_decode.widest_root_bits != widest ||
        decode.root_bits > widest)
        std::abort();
    const auto resolve = [](const LitLenDecodeTable& t, uint32_t bits) {
        uint32_t e = t.entry[bits & ((1u << t.root_bits) - 1)];
        if (entry_kind(e) == ENTRY_LINK)
            e = t.entry[entry_value(e) + ((bits >> t.root_bits) & ((1u << entry_link_bits(e)) - 1))];
        return e;
    };

    // Every 15-bit pattern decodes to the same symbol and length, or to no code in both.
    cb.bit_limit = 32;
    for (uint32_t bits = 0; bits < (1u << 15); bits += 1 + (data[0] >> 3)) {
        std::memcpy(cb.zlib_buffer, &bits, 4);
        cb.bit_pos = 0;
        const int64_t sym = decode_symbol(c, table);
        const uint32_t e = resolve(decode, bits);
        if (resolve(portable_decode, bits) != e || resolve(wide_decode, bits) != e) std::abort();
        if (sym == -1) {
            if (entry_kind(e) != ENTRY_NO_CODE) std::abort();
            continue;
        }
        if (cb.bit_pos != entry_code_length(e)) std::abort();
        if (table == DIST_TABLE) {
            if (sym >= VALID_DIST_SYMBOLS ? entry_kind(e) != ENTRY_NO_CODE
                                          : entry_kind(e) != ENTRY_DISTANCE || entry_value(e) != DIST_BASE[sym])
                std::abort();
        } else if (entry_kind(e) != ENTRY_LITERAL || entry_value(e) != static_cast<uint32_t>(sym)) {
            std::abort();
        }
    }
    return 0;
}
