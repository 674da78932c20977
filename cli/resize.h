// Pictures made smaller (or, when asked, larger) for people to look at: the sizes --fit,
// --width and --height ask for, and the resampling, done by stb_image_resize.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A box the picture must fit in, keeping its aspect ratio: 0 on a side leaves it free. Both
// sides 0 is no resizing at all. The picture is never enlarged unless `enlarge` is set.
struct FitBox {
    uint32_t width = 0, height = 0;
    bool enlarge = false;
    bool any() const { return width != 0 || height != 0; }
};

struct PictureSize {
    uint32_t width = 0, height = 0;
};

// The largest a picture made here may be, in bytes of RGBA (as a sheet).
constexpr uint64_t MAX_PICTURE_BYTES = uint64_t{1} << 30;

// "WxH" (also "WXH"), whole pixels from 1 to 65535 each. Throws Failure(USAGE) naming `option`.
PictureSize parse_size(const std::string& text, const char* option);
// A side from 1 to 65535 (--width, --height). Throws Failure(USAGE) naming `option`.
uint32_t parse_side(const std::string& text, const char* option);

// The size a width x height picture takes in the box: the side that binds gets the box's,
// the other follows the aspect ratio, rounded to the nearest pixel and at least 1. Without
// `enlarge`, a picture that already fits keeps its size. Throws Failure(USAGE) for a result
// larger than MAX_PICTURE_BYTES.
PictureSize fitted_size(uint32_t width, uint32_t height, const FitBox& box);

// The RGBA8 picture resampled to out_width x out_height (the same bytes when the size is the
// same). Mitchell's filter when making smaller, Catmull-Rom's when making larger, edges
// clamped; the colours in linear light (sRGB decoded) and weighted by alpha (premultiplied),
// so that the colour of transparent pixels never bleeds into visible ones.
std::vector<uint8_t> resize_rgba(const uint8_t* rgba, uint32_t width, uint32_t height, uint32_t out_width,
                                 uint32_t out_height);
