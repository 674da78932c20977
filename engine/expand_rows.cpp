#include "engine/expand_rows.h"

#include "engine/pixel_format.h"

namespace {

// The PNG filters reversed in place for any pixel distance (PNG specification, 9.2), byte by
// byte: row and prior are the offsets of the rows' filter bytes, prior -1 for the first row
// of a pass. The filter type was checked before.
void unfilter_any_row(Ctx& c, int64_t row, int64_t prior, int64_t length, int64_t distance) {
    uint8_t(&rows)[SCANLINE_AREA_SIZE] = c.cb.scanline_buffer;
    const int64_t type = c.get8(rows, row);
    const int64_t data = c.add(row, 1);
    const int64_t prior_data = prior < 0 ? -1 : c.add(prior, 1);
    for (int64_t i = 0; i < length; ++i) {
        const int64_t a = i >= distance ? c.get8(rows, c.add(data, c.sub(i, distance))) : 0;
        const int64_t b = prior_data < 0 ? 0 : c.get8(rows, c.add(prior_data, i));
        const int64_t up_left = prior_data < 0 || i < distance ? 0 : c.get8(rows, c.add(prior_data, c.sub(i, distance)));
        int64_t predicted = 0;
        switch (type) {
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = c.add(a, b) / 2; break;
            case 4: predicted = paeth_predictor(a, b, up_left); break;
            default: break;
        }
        const int64_t at = c.add(data, i);
        c.put8(rows, at, c.add(c.get8(rows, at), predicted) & 255);
    }
}

// Sample k of the row whose data start at `data` (after the filter byte), at the file's depth.
int64_t read_sample(Ctx& c, const EngineBlock& eb, int64_t data, int64_t k) {
    const uint8_t(&rows)[SCANLINE_AREA_SIZE] = c.cb.scanline_buffer;
    if (eb.bit_depth == 16) {
        const int64_t at = c.add(data, c.mul(2, k));
        return c.add(c.mul(c.get8(rows, at), 256), c.get8(rows, c.add(at, 1)));
    }
    if (eb.bit_depth == 8) return c.get8(rows, c.add(data, k));
    // Below 8 bits, the first pixel is in the most significant bits of its byte.
    const int64_t bit = c.mul(k, eb.bit_depth);
    const int64_t byte = c.get8(rows, c.add(data, bit / 8));
    const int64_t shift = 8 - eb.bit_depth - bit % 8;
    return c.sar(byte, shift) & ((int64_t{1} << eb.bit_depth) - 1);
}

int64_t to_8_bits(Ctx& c, const EngineBlock& eb, int64_t v) {
    if (eb.bit_depth == 16) return c.add(c.mul(v, 255), 32767) / 65535;
    if (eb.bit_depth == 8) return v;
    return c.mul(v, 255) / ((int64_t{1} << eb.bit_depth) - 1);
}

int64_t trns_u16(Ctx& c, const EngineBlock& eb, int64_t k) {
    const int64_t at = c.add(eb.trns_offset, c.mul(2, k));
    return c.add(c.mul(c.get8(c.cb.image_bytes, at), 256), c.get8(c.cb.image_bytes, c.add(at, 1)));
}

// Pixel x of the row at `data` as RGBA into expanded_rows at `out`; 64 for a palette index
// past the last colour.
int64_t expand_pixel(Ctx& c, EngineBlock& eb, int64_t data, int64_t x, int64_t out) {
    int64_t rgba[4] = {0, 0, 0, 255};
    const int64_t first = c.mul(x, samples_per_pixel(eb.colour_type));
    switch (eb.colour_type) {
        case 0: {
            const int64_t grey = read_sample(c, eb, data, first);
            rgba[0] = rgba[1] = rgba[2] = to_8_bits(c, eb, grey);
            if (eb.trns_length != 0 && grey == trns_u16(c, eb, 0)) rgba[3] = 0;
            break;
        }
        case 2: {
            bool keyed = eb.trns_length != 0;
            for (int64_t k = 0; k < 3; ++k) {
                const int64_t v = read_sample(c, eb, data, c.add(first, k));
                rgba[k] = to_8_bits(c, eb, v);
                if (keyed && v != trns_u16(c, eb, k)) keyed = false;
            }
            if (keyed) rgba[3] = 0;
            break;
        }
        case 3: {
            const int64_t index = read_sample(c, eb, data, first);
            if (index >= eb.plte_entries) return c.reject(Reason::palette_index);
            for (int64_t k = 0; k < 3; ++k)
                rgba[k] = c.get8(c.cb.image_bytes, c.add(eb.plte_offset, c.add(c.mul(3, index), k)));
            if (index < eb.trns_length) rgba[3] = c.get8(c.cb.image_bytes, c.add(eb.trns_offset, index));
            break;
        }
        case 4:
            rgba[0] = rgba[1] = rgba[2] = to_8_bits(c, eb, read_sample(c, eb, data, first));
            rgba[3] = to_8_bits(c, eb, read_sample(c, eb, data, c.add(first, 1)));
            break;
        default:
            for (int64_t k = 0; k < 4; ++k) rgba[k] = to_8_bits(c, eb, read_sample(c, eb, data, c.add(first, k)));
            break;
    }
    for (int64_t k = 0; k < 4; ++k) c.put8(eb.expanded_rows, c.add(out, k), rgba[k]);
    return STATUS_OK;
}

}  // namespace

int64_t expand_frame(Ctx& c, EngineBlock& eb, const FrameControl& frame) {
    const int64_t out_stride = c.add(1, c.mul(4, frame.width));
    const int64_t distance = filter_distance(eb);
    int64_t row = 0;  // the next pass row's filter byte in scanline_buffer
    for (int64_t pass = 0; pass < pass_count(eb); ++pass) {
        const PassGeometry g = pass_geometry(c, eb, pass, frame.width, frame.height);
        if (g.width == 0 || g.height == 0) continue;
        const int64_t length = row_bytes(c, eb, g.width);
        for (int64_t r = 0; r < g.height; ++r) {
            if (c.get8(c.cb.scanline_buffer, row) > 4) return c.reject(Reason::filter_type);
            unfilter_any_row(c, row, r == 0 ? -1 : c.sub(row, c.add(1, length)), length, distance);
            const int64_t y = c.add(g.y0, c.mul(r, g.dy));
            const int64_t out_row = c.mul(y, out_stride);
            c.put8(eb.expanded_rows, out_row, 0);
            for (int64_t x = 0; x < g.width; ++x) {
                const int64_t out = c.add(c.add(out_row, 1), c.mul(4, c.add(g.x0, c.mul(x, g.dx))));
                if (expand_pixel(c, eb, c.add(row, 1), x, out) != 0) return STATUS_REJECT;
            }
            row = c.add(row, c.add(1, length));
        }
    }
    c.copy(c.cb.scanline_buffer, 0, eb.expanded_rows, 0, c.mul(frame.height, out_stride));
    return STATUS_OK;
}
