#include "engine/expand_rows.h"

#include "engine/pixel_format.h"
#include "frame/unfilter_rows.h"

namespace {

// Every access of a row goes through a pointer whose whole range was tested once against its
// area: the row loops below then run without a test per byte.
template <size_t N>
uint8_t* row_span(Ctx& c, uint8_t (&area)[N], int64_t offset, int64_t length) {
    c.trap_if(offset < 0 || length < 0 || c.add(offset, length) > static_cast<int64_t>(N));
    return area + offset;
}

// The PNG filters reversed in place for any pixel distance (PNG specification, 9.2): data is
// the row after its filter byte, prior the row above (null for the first row of a pass).
void unfilter_any_row(int64_t type, uint8_t* data, const uint8_t* prior, int64_t length, int64_t distance) {
    switch (type) {
        case 1:
            for (int64_t i = distance; i < length; ++i) data[i] = static_cast<uint8_t>(data[i] + data[i - distance]);
            break;
        case 2:
            if (prior != nullptr)
                for (int64_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(data[i] + prior[i]);
            break;
        case 3:
            for (int64_t i = 0; i < length; ++i) {
                const int64_t a = i >= distance ? data[i - distance] : 0;
                const int64_t b = prior != nullptr ? prior[i] : 0;
                data[i] = static_cast<uint8_t>(data[i] + ((a + b) >> 1));
            }
            break;
        case 4:
            for (int64_t i = 0; i < length; ++i) {
                const int64_t a = i >= distance ? data[i - distance] : 0;
                const int64_t b = prior != nullptr ? prior[i] : 0;
                const int64_t up_left = prior != nullptr && i >= distance ? prior[i - distance] : 0;
                data[i] = static_cast<uint8_t>(data[i] + paeth_choice(a, b, up_left));
            }
            break;
        default:
            break;
    }
}

// The colours of a palette image, RGBA per index: PLTE's colour, tRNS's alpha or 255.
struct PaletteTable {
    uint8_t rgba[256][4];
};

void build_palette(Ctx& c, const EngineBlock& eb, PaletteTable& table) {
    const uint8_t* plte = row_span(c, c.cb.image_bytes, eb.plte_offset, c.mul(3, eb.plte_entries));
    const uint8_t* trns = row_span(c, c.cb.image_bytes, eb.trns_offset, eb.trns_length);
    c.trap_if(eb.plte_entries > 256 || eb.trns_length > eb.plte_entries);
    for (int64_t i = 0; i < eb.plte_entries; ++i) {
        table.rgba[i][0] = plte[3 * i];
        table.rgba[i][1] = plte[3 * i + 1];
        table.rgba[i][2] = plte[3 * i + 2];
        table.rgba[i][3] = i < eb.trns_length ? trns[i] : 255;
    }
}

// The tRNS key of a greyscale (one sample) or RGB (three) image, at the file's depth.
struct TransparentKey {
    bool present;
    int64_t sample[3];
};

TransparentKey read_key(Ctx& c, const EngineBlock& eb) {
    TransparentKey key{eb.trns_length != 0 && (eb.colour_type == 0 || eb.colour_type == 2), {-1, -1, -1}};
    if (!key.present) return key;
    const int64_t samples = eb.colour_type == 0 ? 1 : 3;
    const uint8_t* t = row_span(c, c.cb.image_bytes, eb.trns_offset, c.mul(2, samples));
    for (int64_t k = 0; k < samples; ++k) key.sample[k] = t[2 * k] << 8 | t[2 * k + 1];
    return key;
}

// Sample k of a row at the file's depth; below 8 bits the first pixel is in the most
// significant bits of its byte.
inline int64_t sample_at(const uint8_t* data, int64_t depth, int64_t k) {
    if (depth == 8) return data[k];
    if (depth == 16) return data[2 * k] << 8 | data[2 * k + 1];
    const int64_t bit = k * depth;
    return (data[bit >> 3] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
}

inline uint8_t to_8_bits(int64_t depth, int64_t v) {
    if (depth == 16) return static_cast<uint8_t>((v * 255 + 32767) / 65535);
    if (depth == 8) return static_cast<uint8_t>(v);
    return static_cast<uint8_t>(v * 255 / ((1 << depth) - 1));
}

// One pass row of `pixels` pixels from data into out, pixel x at out + step * x (RGBA); 64
// for a palette index past the last colour.
int64_t expand_row(Ctx& c, const EngineBlock& eb, const PaletteTable& palette, const TransparentKey& key,
                   const uint8_t* data, int64_t pixels, uint8_t* out, int64_t step) {
    const int64_t depth = eb.bit_depth;
    switch (eb.colour_type) {
        case 0:
            for (int64_t x = 0; x < pixels; ++x, out += step) {
                const int64_t grey = sample_at(data, depth, x);
                out[0] = out[1] = out[2] = to_8_bits(depth, grey);
                out[3] = key.present && grey == key.sample[0] ? 0 : 255;
            }
            return STATUS_OK;
        case 2:
            for (int64_t x = 0; x < pixels; ++x, out += step) {
                const int64_t r = sample_at(data, depth, 3 * x), g = sample_at(data, depth, 3 * x + 1),
                              b = sample_at(data, depth, 3 * x + 2);
                out[0] = to_8_bits(depth, r);
                out[1] = to_8_bits(depth, g);
                out[2] = to_8_bits(depth, b);
                out[3] = key.present && r == key.sample[0] && g == key.sample[1] && b == key.sample[2] ? 0 : 255;
            }
            return STATUS_OK;
        case 3:
            for (int64_t x = 0; x < pixels; ++x, out += step) {
                const int64_t index = sample_at(data, depth, x);
                if (index >= eb.plte_entries) return c.reject(Reason::palette_index);
                __builtin_memcpy(out, palette.rgba[index], 4);
            }
            return STATUS_OK;
        case 4:
            for (int64_t x = 0; x < pixels; ++x, out += step) {
                out[0] = out[1] = out[2] = to_8_bits(depth, sample_at(data, depth, 2 * x));
                out[3] = to_8_bits(depth, sample_at(data, depth, 2 * x + 1));
            }
            return STATUS_OK;
        default:
            for (int64_t x = 0; x < pixels; ++x, out += step)
                for (int64_t k = 0; k < 4; ++k) out[k] = to_8_bits(depth, sample_at(data, depth, 4 * x + k));
            return STATUS_OK;
    }
}

}  // namespace

int64_t expand_frame(Ctx& c, EngineBlock& eb, const FrameControl& frame) {
    const int64_t out_stride = c.add(1, c.mul(4, frame.width));
    const int64_t distance = filter_distance(eb);
    PaletteTable palette{};
    if (eb.colour_type == 3) build_palette(c, eb, palette);
    const TransparentKey key = read_key(c, eb);
    int64_t row = 0;  // the next pass row's filter byte in scanline_buffer
    for (int64_t pass = 0; pass < pass_count(eb); ++pass) {
        const PassGeometry g = pass_geometry(c, eb, pass, frame.width, frame.height);
        if (g.width == 0 || g.height == 0) continue;
        const int64_t length = row_bytes(c, eb, g.width);
        const uint8_t* prior = nullptr;
        for (int64_t r = 0; r < g.height; ++r) {
            uint8_t* filtered = row_span(c, c.cb.scanline_buffer, row, c.add(1, length));
            if (filtered[0] > 4) return c.reject(Reason::filter_type);
            unfilter_any_row(filtered[0], filtered + 1, prior, length, distance);
            // The pass row's pixels lie g.dx apart in the frame row y, from column g.x0.
            const int64_t y = c.add(g.y0, c.mul(r, g.dy));
            uint8_t* out_row = row_span(c, eb.expanded_rows, c.mul(y, out_stride), out_stride);
            out_row[0] = 0;
            const int64_t first = c.mul(4, g.x0), step = c.mul(4, g.dx);
            c.trap_if(c.add(first, c.mul(step, c.sub(g.width, 1))) + 4 > out_stride - 1);
            if (expand_row(c, eb, palette, key, filtered + 1, g.width, out_row + 1 + first, step) != 0)
                return STATUS_REJECT;
            prior = filtered + 1;
            row = c.add(row, c.add(1, length));
        }
    }
    c.copy(c.cb.scanline_buffer, 0, eb.expanded_rows, 0, c.mul(frame.height, out_stride));
    return STATUS_OK;
}
