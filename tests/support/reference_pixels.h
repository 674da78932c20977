// Straightforward implementations of the pixel steps, written from their definitions with one
// operation per line and no shortcuts, to hold the module's faster versions against.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace reference {

inline int64_t unit_to_byte(float v) {
    const float m = v * 255.0f;
    float r = (m + 8388608.0f) - 8388608.0f;
    if (r > m) r = r - 1.0f;
    return static_cast<int64_t>(r);
}

// Non-premultiplied "over" of src onto dst, in place on dst.
inline void blend_over(const uint8_t* src, uint8_t* dst) {
    if (src[3] == 0) return;
    if (src[3] == 255) {
        std::memcpy(dst, src, 4);
        return;
    }
    const float s3 = static_cast<float>(src[3]);
    const float d3 = static_cast<float>(dst[3]);
    const float sa = s3 / 255.0f;
    const float da = d3 / 255.0f;
    const float sum = da + sa;
    const float prod = da * sa;
    const float oa = sum - prod;
    for (int k = 0; k < 3; ++k) {
        const float sk = static_cast<float>(src[k]);
        const float dk = static_cast<float>(dst[k]);
        const float cs = (sk / 255.0f) * sa;
        const float cd = (dk / 255.0f) * da;
        const float u = 1.0f - sa;
        const float w = cd * u;
        const float n = cs + w;
        const float v = n / oa;
        dst[k] = static_cast<uint8_t>(unit_to_byte(v));
    }
    dst[3] = static_cast<uint8_t>(unit_to_byte(oa));
}

inline int64_t paeth(int64_t a, int64_t b, int64_t c) {
    const int64_t p = a + b - c;
    const int64_t pa = std::llabs(p - a), pb = std::llabs(p - b), pc = std::llabs(p - c);
    if (pa <= pb && pa <= pc) return a;
    if (pb <= pc) return b;
    return c;
}

// Unfilters the row at row_start of buf in place (4 bytes per pixel).
inline void unfilter_row(uint8_t* buf, int64_t row_start, int64_t stride) {
    const int type = buf[row_start];
    if (type == 0) return;
    for (int64_t i = row_start + 1; i < row_start + stride; ++i) {
        const int64_t a = i >= row_start + 5 ? buf[i - 4] : 0;
        const int64_t b = row_start != 0 ? buf[i - stride] : 0;
        const int64_t c = row_start != 0 && i >= row_start + 5 ? buf[i - stride - 4] : 0;
        int64_t p = 0;
        if (type == 1) p = a;
        if (type == 2) p = b;
        if (type == 3) p = (a + b) / 2;
        if (type == 4) p = paeth(a, b, c);
        buf[i] = static_cast<uint8_t>((buf[i] + p) % 256);
    }
}

inline uint32_t adler32(const uint8_t* data, int64_t n) {
    int64_t s1 = 1, s2 = 0;
    for (int64_t i = 0; i < n; ++i) {
        s1 += data[i];
        s2 += s1;
    }
    return static_cast<uint32_t>((s2 % 65521) << 16 | (s1 % 65521));
}

}  // namespace reference
