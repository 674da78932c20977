// APNG_BLEND_OP_OVER: non-premultiplied "over" in float32, every operation rounded on its own,
// in the order of the definition below. blend_pixel_over is that definition for one pixel;
// blend_row_over runs a whole row through the request's form (Ctx::kernels).
//
// The arithmetic is written without the NaN replacement of fp_add and its kin because no
// operation here can give a NaN: every operand is finite, and the one divisor, oa, is at
// least sa >= 1/255. The replacement would be the identity on every value that occurs; left
// out, the compiler keeps the values in float registers, which halves the time of a pixel.
#include "frame/blend.h"

#include "frame/frame.h"

namespace {

// unit_to_byte before its conversion. For 0 <= m < 2^23 the sum lies where float32 holds only
// integers, so r is an integer; for m < 0, r < 0. So a result in 0..255 is always an integer,
// and the range test below is the whole test of the checked conversion and byte store.
float floor_times_255(float v) {
    const float m = v * 255.0f;
    const float r = (m + 8388608.0f) - 8388608.0f;  // 2^23: rounds m to an integer
    // One less when it rounded up. Subtracting 0 otherwise changes no value (r - 0 is r, also
    // for -0), and lets the compiler choose without a branch that the data would mispredict.
    const uint32_t rounded_up = static_cast<uint32_t>(r > m);
    return r - (__builtin_bit_cast(float, (0u - rounded_up) & 0x3F800000u));  // 1.0f or 0
}

// One pixel; false when a result is not a byte. s3 is neither 0 nor 255 here.
bool blend_pixel(const uint8_t* s, uint8_t* d) {
    const float* unit = UNIT_VALUES.value;
    const float sa = unit[s[3]];  // S3 / 255
    const float da = unit[d[3]];  // D3 / 255
    const float sum = da + sa;
    const float prod = da * sa;
    const float oa = sum - prod;  // never below sa > 0, so the division below is safe
    const float u = 1.0f - sa;
    float out[4];
    for (int k = 0; k < 3; ++k) {
        const float cs = unit[s[k]] * sa;  // (Sk / 255) * sa
        const float cd = unit[d[k]] * da;  // (Dk / 255) * da
        const float w = cd * u;
        const float n = cs + w;
        out[k] = floor_times_255(n / oa);
    }
    out[3] = floor_times_255(oa);
    // The comparisons are false for NaN, so a NaN fails here as the checked conversion would.
    for (float r : out)
        if (!(r >= 0.0f && r <= 255.0f)) return false;
    for (int k = 0; k < 4; ++k) d[k] = static_cast<uint8_t>(out[k]);  // integers, so exact
    return true;
}

}  // namespace

bool blend_row_over_portable(const uint8_t* src, uint8_t* dst, int64_t pixels) {
    for (int64_t i = 0; i < pixels; ++i, src += 4, dst += 4) {
        if (src[3] == 0) continue;
        if (src[3] == 255) {
            __builtin_memcpy(dst, src, 4);
            continue;
        }
        if (!blend_pixel(src, dst)) return false;
    }
    return true;
}

int64_t blend_row_over(Ctx& c, int64_t src, int64_t dst, int64_t pixels) {
    ContextBlock& cb = c.cb;
    if (pixels <= 0) return STATUS_OK;
    const int64_t bytes = c.mul(4, pixels);
    // Both runs of pixels lie wholly inside their areas; one test each covers every byte.
    c.trap_if(src < 0 || c.add(src, bytes) > SCANLINE_AREA_SIZE);
    c.trap_if(dst < 0 || c.add(dst, bytes) > CANVAS_AREA_SIZE);
    const uint8_t* s = cb.scanline_buffer + src;
    uint8_t* d = cb.canvas + dst;
    c.trap_if(!c.kernels.blend_row_over(s, d, pixels));
    return STATUS_OK;
}

int64_t blend_pixel_over(Ctx& c, int64_t src, int64_t dst) {
    ContextBlock& cb = c.cb;
    c.trap_if(static_cast<uint64_t>(src) > SCANLINE_AREA_SIZE - 4 ||
              static_cast<uint64_t>(dst) > CANVAS_AREA_SIZE - 4);
    c.trap_if(!blend_row_over_portable(cb.scanline_buffer + src, cb.canvas + dst, 1));
    return STATUS_OK;
}

// floor(v * 255) in float32: adding 2^23 rounds to an integer, one step down if it rounded up.
// A NaN anywhere in it ends as a NaN, which the checked conversion traps on, with or without
// the NaN replacement; every other value is the same either way.
int64_t unit_to_byte(Ctx& c, float v) { return c.f32_to_int(floor_times_255(v)); }
