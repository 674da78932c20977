// The OVER blend of whole rows in each instruction-set form. A row form blends `pixels`
// source pixels at src onto the canvas pixels at dst and returns false when some result byte
// was out of 0..255 or not an integer (no input can cause that; the caller traps on false).
// Every form gives the bytes of blend_pixel_over, pixel for pixel.
#pragma once

#include <stdint.h>

// b / 255 in float32 for every byte b. The compiler rounds each quotient to nearest, ties to
// even, exactly as the division at run time does, so a lookup gives the same bits.
struct UnitTable {
    float value[256];
    constexpr UnitTable() : value() {
        for (int b = 0; b < 256; ++b) value[b] = static_cast<float>(b) / 255.0f;
    }
};
inline constexpr UnitTable UNIT_VALUES;
static_assert(UNIT_VALUES.value[0] == 0.0f && UNIT_VALUES.value[255] == 1.0f,
              "alpha 0 and 255 are exactly 0 and 1");

// The row forms, in the shape of the kernel table's entry (checked/kernel_table.h);
// pipeline/kernels.cpp chooses among them. The portable form, a pixel at a time, is the
// definition itself (frame/blend.cpp).
bool blend_row_over_portable(const uint8_t* src, uint8_t* dst, int64_t pixels);
// x86-64: four pixels a step in SSE2 registers, eight a step with AVX2, both from one template
// over the register's width (frame/blend_lanes_x86.h); whatever does not fill a whole step goes
// to the next narrower form.
bool blend_row_over_sse2(const uint8_t* src, uint8_t* dst, int64_t pixels);
bool blend_row_over_avx2(const uint8_t* src, uint8_t* dst, int64_t pixels);
