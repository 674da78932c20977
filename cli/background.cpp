/*
 * Turns a background option's text into a colour, a checkerboard or nothing, and draws a finished
 * RGBA8 picture over it in place. parse_background yields the Background that flatten takes;
 * flatten picks the colour under each pixel and leaves the blending to a helper in integer
 * arithmetic. Text that matches no accepted form ends in a thrown Failure.
 */
#include "cli/background.h"

#include <cstring>

#include "cli/exit_codes.h"

namespace {
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// a / b rounded to the nearest whole number, for b > 0.
uint32_t divide_rounded(uint32_t a, uint32_t b) { return (2 * a + b) / (2 * b); }

// The pixel `p` drawn over the background colour `b`, both not premultiplied.
void over(uint8_t* p, const uint8_t* b) {
    const uint32_t a = p[3], ab = b[3];
    if (a == 255 || ab == 0) return;
    // In units of 1/(255*255): the picture's alpha, and the background's share under it.
    const uint32_t top = a * 255, under = ab * (255 - a);
    const uint32_t total = top + under;
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(divide_rounded(p[c] * top + b[c] * under, total));
    p[3] = static_cast<uint8_t>(divide_rounded(total, 255));
}
}  // namespace

Background parse_background(const std::string& text, const char* option) {
    Background b;
    const auto colour = [&](uint8_t r, uint8_t g, uint8_t bl, uint8_t a) {
        b.kind = Background::Colour;
        b.rgba[0] = r, b.rgba[1] = g, b.rgba[2] = bl, b.rgba[3] = a;
        return b;
    };
    if (text == "transparent") return b;
    if (text == "checker") {
        b.kind = Background::Checker;
        return b;
    }
    if (text == "white") return colour(255, 255, 255, 255);
    if (text == "black") return colour(0, 0, 0, 255);
    if (text == "grey" || text == "gray") return colour(128, 128, 128, 255);
    // Both lengths are odd, so after the '#' the digits pair up and text[i + 1] stays inside the
    // string. With six digits v[3] keeps its 255, which makes the colour opaque.
    if (text.size() == 7 || text.size() == 9) {
        bool hex = text[0] == '#';
        uint8_t v[4] = {0, 0, 0, 255};
        for (size_t i = 1; hex && i < text.size(); i += 2) {
            const int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
            hex = hi >= 0 && lo >= 0;
            v[i / 2] = static_cast<uint8_t>(hi * 16 + lo);
        }
        if (hex) return colour(v[0], v[1], v[2], v[3]);
    }
    throw Failure(ex::USAGE, "usage",
                  std::string(option) + ": '" + text +
                      "' is not a background: transparent, checker, white, black, grey, #rrggbb or #rrggbbaa");
}

void flatten(uint8_t* rgba, uint32_t width, uint32_t height, size_t stride, const Background& background) {
    if (background.kind == Background::Transparent) return;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = rgba + stride * y;
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t grey[4] = {0, 0, 0, 255};
            const uint8_t* b = background.rgba;
            if (background.kind == Background::Checker) {
                const bool light = (x / CHECKER_SQUARE + y / CHECKER_SQUARE) % 2 == 0;
                // Only the three colour bytes are set; alpha stays 255. At y = 0, pixels 0 to 7
                // are light and 8 to 15 dark.
                std::memset(grey, light ? CHECKER_LIGHT : CHECKER_DARK, 3);
                b = grey;
            }
            over(row + size_t{4} * x, b);
        }
    }
}
