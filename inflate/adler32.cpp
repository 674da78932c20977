// The Adler-32 sums a byte at a time, four bytes a step: the form every processor runs.
#include "inflate/adler32.h"

// Four bytes a step: s2 gains 4 s1 + 4 b0 + 3 b1 + 2 b2 + b3, s1 gains their sum.
AdlerSums adler32_update_portable(AdlerSums sums, const uint8_t* data, int64_t n) {
    uint64_t s1 = sums.s1, s2 = sums.s2;
    int64_t i = 0;
    for (; n - i >= 4; i += 4) {
        const uint64_t b0 = data[i], b1 = data[i + 1], b2 = data[i + 2], b3 = data[i + 3];
        s2 += 4 * s1 + 4 * b0 + 3 * b1 + 2 * b2 + b3;
        s1 += b0 + b1 + b2 + b3;
    }
    for (; i < n; ++i) {
        s1 += data[i];
        s2 += s1;
    }
    return {s1, s2};
}
