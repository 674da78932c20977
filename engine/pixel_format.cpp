#include "engine/pixel_format.h"

namespace {
// Adam7's passes: first column and row, then the steps between them.
constexpr int64_t ADAM7[ADAM7_PASSES][4] = {
    {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// Pixels of a pass along one side: those at first, first + step, ... below size.
int64_t pass_extent(Ctx& c, int64_t size, int64_t first, int64_t step) {
    if (size <= first) return 0;
    return c.add(c.sub(size, first), c.sub(step, 1)) / step;
}
}  // namespace

bool is_plain_rgba8(const EngineBlock& eb) {
    return eb.colour_type == 6 && eb.bit_depth == 8 && eb.interlace == 0;
}

int64_t samples_per_pixel(int64_t colour_type) {
    switch (colour_type) {
        case 2: return 3;
        case 4: return 2;
        case 6: return 4;
        default: return 1;  // greyscale and palette indices
    }
}

int64_t row_bytes(Ctx& c, const EngineBlock& eb, int64_t width) {
    const int64_t bits = c.mul(c.mul(width, samples_per_pixel(eb.colour_type)), eb.bit_depth);
    return c.add(bits, 7) / 8;
}

int64_t filter_distance(const EngineBlock& eb) {
    const int64_t bits = samples_per_pixel(eb.colour_type) * eb.bit_depth;
    return bits < 8 ? 1 : bits / 8;
}

int64_t pass_count(const EngineBlock& eb) { return eb.interlace == 1 ? ADAM7_PASSES : 1; }

PassGeometry pass_geometry(Ctx& c, const EngineBlock& eb, int64_t pass, int64_t width, int64_t height) {
    if (eb.interlace == 0) return PassGeometry{0, 0, 1, 1, width, height};
    c.trap_if(pass < 0 || pass >= ADAM7_PASSES);
    const int64_t* p = ADAM7[pass];
    return PassGeometry{p[0], p[1], p[2], p[3], pass_extent(c, width, p[0], p[2]), pass_extent(c, height, p[1], p[3])};
}

int64_t filtered_frame_size(Ctx& c, const EngineBlock& eb, int64_t width, int64_t height) {
    int64_t total = 0;
    for (int64_t pass = 0; pass < pass_count(eb); ++pass) {
        const PassGeometry g = pass_geometry(c, eb, pass, width, height);
        // An empty pass has no rows, so no filter bytes either.
        if (g.width == 0 || g.height == 0) continue;
        total = c.add(total, c.mul(g.height, c.add(1, row_bytes(c, eb, g.width))));
    }
    return total;
}
