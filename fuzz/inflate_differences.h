// The one written list of this decoder's intended differences from zlib (and from libdeflate,
// the second peer), used by the unit test against zlib, the inflate fuzz target and the
// differential corpus program. FUZZING.md lists the same.
//
// Stricter than zlib, each a rule of this decoder:
//   - distance_too_far: a distance beyond the window that CINFO declares (zlib takes its
//     window from the caller, not from CINFO);
//   - bad_length: length symbol 284 with extra bits 31 (length 258, which must be coded as 285);
//   - spare_bytes_before_trailer: a whole unread byte between the last block and the trailer,
//     or a trailer that is not the last four bytes;
//   - too_many_blocks: more than 65,536 blocks in one stream;
//   - the exact expected size (output_short, output_full, length_too_long, stored_too_long,
//     expected_size), where the peer's output has another length.
// More lenient than zlib: a dynamic header may declare 31 or 32 distance codes (HDIST 31 or
// 32), which zlib refuses ("too many length or distance symbols"); symbols 30 and 31 are still
// refused where they occur in the data.
// Stricter than libdeflate as well as zlib, where zlib refuses too: distance symbols 30 and 31
// in the data (bad_distance; libdeflate decodes them like 29), literal/length symbols 286 and
// 287 (bad_length, on the list already; libdeflate decodes them like 285), and a code-length
// repeat that runs past HLIT + HDIST (repeat_too_long; libdeflate ignores the excess).
#pragma once

#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "checked/reject_reason.h"
#include "tests/support/zlib_oracle.h"

namespace fuzz {

using ZlibVerdict = zlib_oracle::Verdict;

// zlib accepts only one complete stream that uses every input byte.
inline ZlibVerdict zlib_verdict(const uint8_t* data, size_t size, size_t max_out) {
    return zlib_oracle::inflate(data, size, max_out + 1);
}

// Where a peer accepts and this decoder refuses: the refusal must be one of its stricter rules.
inline bool stricter_rule(Reason r, size_t peer_output_size, int64_t expected_size) {
    switch (r) {
        case Reason::distance_too_far:
        case Reason::bad_length:
        case Reason::spare_bytes_before_trailer:
        case Reason::too_many_blocks:
            return true;
        case Reason::output_short:
        case Reason::output_full:
        case Reason::length_too_long:
        case Reason::stored_too_long:
        case Reason::expected_size:
            return static_cast<int64_t>(peer_output_size) != expected_size;
        default:
            return false;
    }
}

// Where this decoder accepts and zlib refuses: only the 31 or 32 declared distance codes.
inline bool more_lenient_rule(const ZlibVerdict& z) {
    return z.message != nullptr && std::strcmp(z.message, "too many length or distance symbols") == 0;
}

// Whether this decoder's verdict agrees with zlib's or differs by a listed rule. Bytes, where
// both accept, are compared by the caller.
inline bool explained(bool accepted, Reason r, const ZlibVerdict& z, int64_t expected_size) {
    if (accepted == z.accepted) return true;
    if (accepted) return more_lenient_rule(z);
    return stricter_rule(r, z.output.size(), expected_size);
}

// Where libdeflate accepts and this decoder refuses with zlib's agreement: libdeflate's own
// leniencies.
inline bool libdeflate_lenient_rule(Reason r, bool zlib_accepted) {
    return !zlib_accepted && (r == Reason::bad_distance || r == Reason::repeat_too_long);
}

// libdeflate's verdict on a whole zlib stream that must use every input byte.
struct LibdeflateVerdict {
    bool accepted = false;
    std::vector<uint8_t> output;
};
inline LibdeflateVerdict libdeflate_verdict(const uint8_t* data, size_t size, size_t max_out) {
    static libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    static std::vector<uint8_t> scratch;  // grown, never cleared again
    if (scratch.size() < max_out + 1) scratch.resize(max_out + 1);
    LibdeflateVerdict v;
    size_t in_used = 0, out_made = 0;
    const libdeflate_result r =
        libdeflate_zlib_decompress_ex(d, data, size, scratch.data(), max_out + 1, &in_used, &out_made);
    v.accepted = r == LIBDEFLATE_SUCCESS && in_used == size;
    if (r == LIBDEFLATE_SUCCESS) v.output.assign(scratch.data(), scratch.data() + out_made);
    return v;
}

}  // namespace fuzz
