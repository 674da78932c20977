// The range-tested copy between areas: 0 after copying count bytes as if through a temporary
// buffer, whatever the overlap; -1, copying nothing, when either range does not fit its area.
// Inline, because the decoder calls it for every match.
#pragma once

#include <stdint.h>

// Range tests first, all unsigned so that negative offsets and counts count as huge. The copy
// then behaves as if it went through a temporary buffer, whatever the overlap.
inline int64_t bounded_copy(uint8_t* dst, int64_t dst_len, int64_t dst_off, const uint8_t* src,
                     int64_t src_len, int64_t src_off, int64_t count) {
    const uint64_t udl = static_cast<uint64_t>(dst_len), udo = static_cast<uint64_t>(dst_off);
    const uint64_t usl = static_cast<uint64_t>(src_len), uso = static_cast<uint64_t>(src_off);
    const uint64_t n = static_cast<uint64_t>(count);
    if (udo > udl) return -1;
    if (n > udl - udo) return -1;
    if (uso > usl) return -1;
    if (n > usl - uso) return -1;

    const uint64_t d = reinterpret_cast<uint64_t>(dst) + udo;
    const uint64_t s = reinterpret_cast<uint64_t>(src) + uso;
    uint8_t* dp = reinterpret_cast<uint8_t*>(d);
    const uint8_t* sp = reinterpret_cast<const uint8_t*>(s);

    if (d - s < n) {
        // The destination starts inside the source: copy from the last byte down.
        for (uint64_t i = n; i > 0; --i) dp[i - 1] = sp[i - 1];
        return 0;
    }
    uint64_t i = 0;
    for (; n - i >= 16; i += 16) {
        uint8_t piece[16];
        __builtin_memcpy(piece, sp + i, 16);
        __builtin_memcpy(dp + i, piece, 16);
    }
    for (; i < n; ++i) dp[i] = sp[i];
    return 0;
}
