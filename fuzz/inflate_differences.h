// The written list of this decoder's intended differences from zlib, used by the inflate fuzz
// target and the differential corpus program. Stricter than zlib: the window from CINFO, length
// 284 with extra 31, whole bytes between the last block and the trailer, the exact expected
// size, the block limit. More lenient: a dynamic header may declare 31 or 32 distance codes.
#pragma once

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

// Where zlib accepts and this decoder refuses: the refusal must be one of its stricter rules.
inline bool stricter_rule(Reason r, size_t zlib_output_size, int64_t expected_size) {
    switch (r) {
        case Reason::distance_too_far:            // window from CINFO
        case Reason::bad_length:                  // 284 with 31
        case Reason::spare_bytes_before_trailer:  // trailing or missing bytes
        case Reason::too_many_blocks:
            return true;
        case Reason::output_short:  // exact expected size
        case Reason::output_full:
        case Reason::length_too_long:
        case Reason::stored_too_long:
        case Reason::expected_size:
            return static_cast<int64_t>(zlib_output_size) != expected_size;
        default:
            return false;
    }
}

// Where this decoder accepts and zlib refuses: only the 31 or 32 declared distance codes.
inline bool more_lenient_rule(const ZlibVerdict& z) {
    return z.message != nullptr && std::strcmp(z.message, "too many length or distance symbols") == 0;
}

}  // namespace fuzz
