// What lies under a picture's transparent pixels in an output meant for viewing: nothing
// (the default: the picture's own alpha is kept), a colour, or a grey checkerboard.
#pragma once

#include <cstdint>
#include <string>

struct Background {
    enum Kind { Transparent, Colour, Checker };
    Kind kind = Transparent;
    uint8_t rgba[4] = {0, 0, 0, 0};  // Colour: the colour, not premultiplied
};

// The checkerboard: squares of this many pixels, light and dark grey, the light one at the
// top left of each picture (each cell of a sheet).
constexpr uint32_t CHECKER_SQUARE = 8;
constexpr uint8_t CHECKER_LIGHT = 0xCC, CHECKER_DARK = 0x99;

// "transparent", "checker", "#rrggbb", "#rrggbbaa" or one of the names white, black, grey
// (gray). Throws Failure(USAGE) naming `option`.
Background parse_background(const std::string& text, const char* option);

// Puts the background under the width x height RGBA8 picture at `rgba`, whose rows are
// `stride` bytes apart: each pixel drawn over it (Porter-Duff over, in 8-bit sRGB values as a
// browser draws), rounded to the nearest value. Transparent leaves the picture as it is.
void flatten(uint8_t* rgba, uint32_t width, uint32_t height, size_t stride, const Background& background);
