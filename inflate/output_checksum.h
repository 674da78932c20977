// The Adler-32 of the table-driven decoder's output, taken in pieces as the output grows.
// One part of the table-driven decoder, whose parts all compile into one translation unit
// (inflate_stream.cpp includes them); its names have internal linkage, so the compiler sees the
// decoder whole and inlines and allocates registers as for one file.
#pragma once

#include "inflate/adler32.h"

namespace {

// The Adler-32 of the output so far, taken in pieces of CHECKSUM_PIECE bytes while the fast
// loop runs, so that each piece is summed while it is still in the cache.
constexpr int64_t CHECKSUM_PIECE = 16384;
// Fewer bytes than this are summed in place.
constexpr int64_t SHORT_SUM = 16;
struct Checksum {
    AdlerSums sums;
    int64_t done;          // output bytes summed
    AdlerSums (*update)(AdlerSums, const uint8_t*, int64_t);  // the request's form (Ctx::kernels)
    void catch_up(const uint8_t* out, int64_t upto) {
        if (upto - done < SHORT_SUM) {
            // A few bytes (a tiny stream's whole output): the sums byte by byte, without the
            // call and the vector forms' setup. The same unreduced sums as every form.
            uint64_t s1 = sums.s1, s2 = sums.s2;
            for (int64_t i = done; i < upto; ++i) {
                s1 += out[i];
                s2 += s1;
            }
            sums = {s1, s2};
        } else {
            sums = update(sums, out + done, upto - done);
        }
        done = upto;
    }
};

}  // namespace inflate_fast
