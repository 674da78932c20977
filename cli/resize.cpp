/*
 * Turns size options into numbers, works out the size a picture takes in a box, and resamples RGBA
 * pixels. Parsing uses 0 internally as the mark of bad text, which the public functions turn into
 * a usage Failure. The fitting is done in 64-bit integers, so that its rounding is exact.
 */
#include "cli/resize.h"

#include <stb_image_resize.h>

#include <cstring>

#include "cli/exit_codes.h"

namespace {
constexpr uint32_t MAX_SIDE = 65535;

// Digits only, 1 to MAX_SIDE; 0 for anything else.
uint32_t side_value(const std::string& digits) {
    // Five digits reach at most 99999, so the sum below cannot overflow. Leading zeros count
    // towards the five: "00320" is 320, "000320" is refused.
    if (digits.empty() || digits.size() > 5) return 0;
    uint32_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    return v <= MAX_SIDE ? v : 0;
}
}  // namespace

PictureSize parse_size(const std::string& text, const char* option) {
    const size_t x = text.find_first_of("xX");
    const uint32_t w = x == std::string::npos ? 0 : side_value(text.substr(0, x));
    // Split at the first x only, so "320x240x2" leaves "240x2" for the height, which fails as not
    // all digits.
    const uint32_t h = x == std::string::npos ? 0 : side_value(text.substr(x + 1));
    if (w == 0 || h == 0)
        throw Failure(ex::USAGE, "usage",
                      std::string(option) + ": '" + text + "' is not a size WxH in whole pixels, each from 1 to 65535 (e.g. 320x240)");
    return {w, h};
}

uint32_t parse_side(const std::string& text, const char* option) {
    const uint32_t v = side_value(text);
    if (v == 0)
        throw Failure(ex::USAGE, "usage", std::string(option) + ": '" + text + "' is not a whole number of pixels from 1 to 65535");
    return v;
}

PictureSize fitted_size(uint32_t width, uint32_t height, const FitBox& box) {
    // Returning early for an empty picture also keeps the divisions below from dividing by zero.
    if (!box.any() || width == 0 || height == 0) return {width, height};
    const uint64_t w = width, h = height;
    // Which side binds: the one whose ratio box/picture is the smaller (exact, in integers).
    const bool width_binds = box.height == 0 || (box.width != 0 && uint64_t{box.width} * h <= uint64_t{box.height} * w);
    uint64_t out_w, out_h;
    // Adding half the divisor rounds to nearest: 400x300 in a 200x100 box has 200 * 300 > 100 *
    // 400, so height binds and the width is (2 * 400 * 100 + 300) / 600 = 133.
    if (width_binds) {
        out_w = box.width;
        out_h = (2 * h * out_w + w) / (2 * w);
    } else {
        out_h = box.height;
        out_w = (2 * w * out_h + h) / (2 * h);
    }
    // Testing the binding side is enough, as the other then fits too: 100x50 in a 400x400 box
    // stays 100x50.
    if (!box.enlarge && (width_binds ? out_w >= w : out_h >= h)) return {width, height};
    // A very flat picture can round to 0: 1000x1 at width 100 gives 1200 / 2000 = 0, raised to 1.
    out_w = std::max<uint64_t>(out_w, 1);
    out_h = std::max<uint64_t>(out_h, 1);
    // The sides are tested first, so that the product times 4 stays below 2^64.
    if (out_w > 0x7FFFFFFF || out_h > 0x7FFFFFFF || out_w * out_h * 4 > MAX_PICTURE_BYTES)
        throw Failure(ex::USAGE, "usage",
                      "a picture of " + std::to_string(out_w) + " x " + std::to_string(out_h) +
                          " pixels is too large; choose a smaller size");
    return {static_cast<uint32_t>(out_w), static_cast<uint32_t>(out_h)};
}

std::vector<uint8_t> resize_rgba(const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t out_width,
                                 uint32_t out_height) {
    if (out_width == width && out_height == height) return std::vector<uint8_t>(rgba, rgba + size_t{4} * width * height);
    std::vector<uint8_t> out(size_t{4} * out_width * out_height);
    // Flags 0: stb_image_resize multiplies the colours by alpha before filtering and divides
    // them after, and leaves alpha itself linear.
    const int done = stbir_resize_uint8_generic(
        rgba, static_cast<int>(width), static_cast<int>(height), static_cast<int>(4 * width), out.data(),
        static_cast<int>(out_width), static_cast<int>(out_height), static_cast<int>(4 * out_width), 4, 3, 0,
        STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_SRGB, nullptr);
    if (!done) throw std::bad_alloc();
    return out;
}
