// Every PNG pixel format through the companion's engine: for each colour type and bit depth,
// with and without interlacing and with and without a tRNS chunk, an animation written here
// (every filter type, every dispose op, both blend ops, regions of odd sizes) gives, at every
// frame, the picture of two independent models composited by the reference compositor of the
// tests:
// - each frame decoded by libpng to its samples as stored (unfiltering, Adam7, unpacking) and
//   expanded to 8-bit RGBA by the rules written out below;
// - each frame decoded and expanded to 8-bit RGBA by libpng itself (png_set_expand,
//   png_set_scale_16, png_set_gray_to_rgb, a filler alpha of 255). libpng agrees with the
//   rules for every format here: its 16-to-8-bit scaling is (v * 255 + 32767) / 65535 for
//   every value (checked over all 65,536; png_set_strip_16, v >> 8, is not), and it applies
//   the tRNS key of greyscale at 1, 2 and 4 bits before scaling, as the rules do.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <random>

#include "tests/support/engine_client.h"
#include "tests/support/reference_pixels.h"
#include "tests/support/seed_export.h"

namespace {

#define SKIP_OFF_THE_NATIVE_PLATFORM() \
    if (!platform_is_native()) GTEST_SKIP() << "the engine is not built for " << test_platform()

struct Format {
    uint8_t colour_type, depth, interlace;
    bool trns;
};

int samples_of(uint8_t colour_type) { return colour_type == 2 ? 3 : colour_type == 4 ? 2 : colour_type == 6 ? 4 : 1; }

// One frame's pixels as samples at the file's depth (palette indices for colour type 3).
struct Samples {
    uint32_t width, height;
    std::vector<uint32_t> v;  // width * height * samples
};

constexpr uint32_t PALETTE_ENTRIES_8BIT = 200;

uint32_t palette_entries(const Format& f) { return f.depth == 8 ? PALETTE_ENTRIES_8BIT : 1u << f.depth; }

// The tRNS key (greyscale, RGB) as samples, within the depth's range.
std::vector<uint32_t> trns_key(const Format& f) {
    const uint32_t max = f.depth == 16 ? 65535 : (1u << f.depth) - 1;
    if (f.colour_type == 0) return {max / 3};
    return {max / 2, max, 0};
}

Samples make_samples(const Format& f, uint32_t width, uint32_t height, std::mt19937& rng) {
    Samples s{width, height, {}};
    const int n = samples_of(f.colour_type);
    const uint32_t max = f.colour_type == 3 ? palette_entries(f) - 1 : f.depth == 16 ? 65535 : (1u << f.depth) - 1;
    for (uint32_t i = 0; i < width * height; ++i) {
        // Every fourth pixel of a keyed type is the key itself.
        if (f.trns && (f.colour_type == 0 || f.colour_type == 2) && i % 4 == 1) {
            for (uint32_t k : trns_key(f)) s.v.push_back(k);
            continue;
        }
        for (int k = 0; k < n; ++k) {
            const uint32_t r = rng();
            // Extremes now and then, so that 0, the maximum and the alpha shortcuts all occur.
            s.v.push_back(r % 7 == 0 ? 0 : r % 7 == 1 ? max : r % (max + 1));
        }
    }
    return s;
}

// Rows of samples packed at the depth, each filtered with its own filter type, for one pass.
Bytes filtered_rows(const Format& f, const std::vector<std::vector<uint32_t>>& rows, uint32_t pass_width, int& filter_turn) {
    const int n = samples_of(f.colour_type);
    const size_t row_bytes = (static_cast<size_t>(pass_width) * n * f.depth + 7) / 8;
    const size_t bpp = std::max<size_t>(1, static_cast<size_t>(n) * f.depth / 8);
    Bytes out, prior(row_bytes, 0);
    for (const std::vector<uint32_t>& row : rows) {
        Bytes raw(row_bytes, 0);
        for (size_t k = 0; k < row.size(); ++k) {
            if (f.depth == 16) {
                raw[2 * k] = static_cast<uint8_t>(row[k] >> 8);
                raw[2 * k + 1] = static_cast<uint8_t>(row[k]);
            } else if (f.depth == 8) {
                raw[k] = static_cast<uint8_t>(row[k]);
            } else {
                const size_t bit = k * f.depth;
                raw[bit / 8] = static_cast<uint8_t>(raw[bit / 8] | row[k] << (8 - f.depth - bit % 8));
            }
        }
        const int type = filter_turn++ % 5;
        out.push_back(static_cast<uint8_t>(type));
        for (size_t i = 0; i < row_bytes; ++i) {
            const int a = i >= bpp ? raw[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
            const int p = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : type == 4 ? static_cast<int>(reference::paeth(a, b, c)) : 0;
            out.push_back(static_cast<uint8_t>(raw[i] - p));
        }
        prior = raw;
    }
    return out;
}

// The frame's image data: every pass's filtered rows, compressed.
Bytes frame_data(const Format& f, const Samples& s, int& filter_turn) {
    static const int ADAM7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    const int n = samples_of(f.colour_type);
    Bytes all;
    for (int pass = 0; pass < (f.interlace ? 7 : 1); ++pass) {
        const int x0 = f.interlace ? ADAM7[pass][0] : 0, y0 = f.interlace ? ADAM7[pass][1] : 0;
        const int dx = f.interlace ? ADAM7[pass][2] : 1, dy = f.interlace ? ADAM7[pass][3] : 1;
        std::vector<std::vector<uint32_t>> rows;
        uint32_t pass_width = 0;
        for (uint32_t y = static_cast<uint32_t>(y0); y < s.height; y += static_cast<uint32_t>(dy)) {
            std::vector<uint32_t> row;
            pass_width = 0;
            for (uint32_t x = static_cast<uint32_t>(x0); x < s.width; x += static_cast<uint32_t>(dx), ++pass_width)
                for (int k = 0; k < n; ++k) row.push_back(s.v[(static_cast<size_t>(y) * s.width + x) * n + k]);
            rows.push_back(row);
        }
        if (pass_width == 0) continue;  // an empty pass has no rows
        append(all, filtered_rows(f, rows, pass_width, filter_turn));
    }
    return zlib_compress(all);
}

struct Animation {
    Format format;
    uint32_t width, height;
    Bytes plte, trns;
    std::vector<FctlFields> controls;
    std::vector<Bytes> data;  // each frame's compressed rows
};

// The chunks every file of the format carries before its image data.
std::vector<Bytes> palette_chunks(const Animation& a) {
    std::vector<Bytes> chunks;
    if (!a.plte.empty()) chunks.push_back(chunk("PLTE", a.plte));
    if (!a.trns.empty()) chunks.push_back(chunk("tRNS", a.trns));
    return chunks;
}

IhdrFields ihdr_of(const Animation& a, uint32_t width, uint32_t height) {
    return IhdrFields{width, height, a.format.depth, a.format.colour_type, 0, 0, a.format.interlace};
}

Bytes apng_file(const Animation& a) {
    std::vector<Bytes> chunks = {ihdr_chunk(ihdr_of(a, a.width, a.height)),
                                 actl_chunk(static_cast<uint32_t>(a.controls.size()))};
    for (const Bytes& c : palette_chunks(a)) chunks.push_back(c);
    uint32_t sequence = 0;
    for (size_t k = 0; k < a.controls.size(); ++k) {
        FctlFields f = a.controls[k];
        f.sequence = sequence++;
        chunks.push_back(fctl_chunk(f));
        if (k == 0)
            chunks.push_back(chunk("IDAT", a.data[k]));
        else
            chunks.push_back(fdat_chunk(sequence++, a.data[k]));
    }
    chunks.push_back(iend_chunk());
    return png_file(chunks);
}

Animation make_animation(const Format& f, uint32_t seed) {
    std::mt19937 rng(seed);
    Animation a{f, 11, 9, {}, {}, {}, {}};
    if (f.colour_type == 3 || f.colour_type == 2) {
        // A palette of its own entries; RGB files carry one too, as a suggestion to ignore.
        const uint32_t entries = f.colour_type == 3 ? palette_entries(f) : 5;
        for (uint32_t i = 0; i < 3 * entries; ++i) a.plte.push_back(static_cast<uint8_t>(rng()));
    }
    if (f.trns) {
        if (f.colour_type == 3) {
            // Alphas for fewer entries than the palette has: the rest are opaque.
            const uint32_t n = palette_entries(f) > 1 ? palette_entries(f) - 1 : 1;
            for (uint32_t i = 0; i < n; ++i) a.trns.push_back(static_cast<uint8_t>(i % 3 == 0 ? 0 : rng()));
        } else {
            for (uint32_t k : trns_key(f)) append_u16_be(a.trns, k);
        }
    }
    struct Region {
        uint32_t x, y, w, h;
        uint8_t dispose, blend;
    };
    const Region regions[] = {{0, 0, 11, 9, 0, 0}, {2, 1, 7, 5, 1, 1}, {5, 3, 6, 6, 2, 1}, {0, 0, 11, 9, 0, 1}, {1, 4, 3, 2, 2, 0}};
    int filter_turn = static_cast<int>(seed);
    for (const Region& r : regions) {
        FctlFields c;
        c.width = r.w;
        c.height = r.h;
        c.x = r.x;
        c.y = r.y;
        c.dispose = r.dispose;
        c.blend = r.blend;
        a.controls.push_back(c);
        a.data.push_back(frame_data(f, make_samples(f, r.w, r.h, rng), filter_turn));
    }
    return a;
}

// --- the independent model ---------------------------------------------------------------------

struct PngRead {
    const Bytes* data;
    size_t at;
};

// One frame as a standalone PNG decoded by libpng: the samples as stored, one per value
// (sub-byte samples unpacked, 16-bit ones as two big-endian bytes), interlacing undone.
// expand: libpng's own expansion to 8-bit RGBA instead, four values a pixel.
std::vector<uint32_t> libpng_samples(const Animation& a, size_t k, bool expand = false) {
    const FctlFields& c = a.controls[k];
    std::vector<Bytes> chunks = {ihdr_chunk(ihdr_of(a, c.width, c.height))};
    for (const Bytes& p : palette_chunks(a)) chunks.push_back(p);
    chunks.push_back(chunk("IDAT", a.data[k]));
    chunks.push_back(iend_chunk());
    const Bytes file = png_file(chunks);

    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint32_t> out;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        ADD_FAILURE() << "libpng refused frame " << k;
        return {};
    }
    PngRead reader{&file, 0};
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep dst, size_t n) {
        PngRead* r = static_cast<PngRead*>(png_get_io_ptr(p));
        if (r->at + n > r->data->size()) png_error(p, "read past the end");
        std::memcpy(dst, r->data->data() + r->at, n);
        r->at += n;
    });
    png_read_info(png, info);
    if (expand) {
        png_set_expand(png);
        png_set_scale_16(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    } else if (a.format.depth < 8) {
        png_set_packing(png);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t row_bytes = png_get_rowbytes(png, info);
    std::vector<Bytes> rows(c.height, Bytes(row_bytes));
    std::vector<png_bytep> pointers;
    for (Bytes& r : rows) pointers.push_back(r.data());
    png_read_image(png, pointers.data());
    png_destroy_read_struct(&png, &info, nullptr);
    const size_t n = static_cast<size_t>(c.width) * (expand ? 4 : samples_of(a.format.colour_type));
    const bool wide = a.format.depth == 16 && !expand;
    for (const Bytes& r : rows)
        for (size_t i = 0; i < n; ++i) out.push_back(wide ? (r[2 * i] << 8 | r[2 * i + 1]) : r[i]);
    return out;
}

// The expansion rules: scaling to 8 bits, palette colours and alphas, the tRNS key at the
// file's depth before scaling.
uint8_t scaled(const Format& f, uint32_t v) {
    if (f.depth == 16) return static_cast<uint8_t>((v * 255 + 32767) / 65535);
    if (f.depth == 8) return static_cast<uint8_t>(v);
    return static_cast<uint8_t>(v * 255 / ((1u << f.depth) - 1));
}

Bytes expanded_rgba(const Animation& a, const std::vector<uint32_t>& s) {
    const Format& f = a.format;
    const int n = samples_of(f.colour_type);
    const std::vector<uint32_t> key = f.trns && (f.colour_type == 0 || f.colour_type == 2) ? trns_key(f) : std::vector<uint32_t>{};
    Bytes rgba;
    for (size_t p = 0; p < s.size() / n; ++p) {
        const uint32_t* v = &s[p * n];
        uint8_t px[4] = {0, 0, 0, 255};
        switch (f.colour_type) {
            case 0: px[0] = px[1] = px[2] = scaled(f, v[0]); break;
            case 2: for (int k = 0; k < 3; ++k) px[k] = scaled(f, v[k]); break;
            case 3:
                for (int k = 0; k < 3; ++k) px[k] = a.plte[3 * v[0] + k];
                if (v[0] < a.trns.size()) px[3] = a.trns[v[0]];
                break;
            case 4: px[0] = px[1] = px[2] = scaled(f, v[0]); px[3] = scaled(f, v[1]); break;
            default: for (int k = 0; k < 4; ++k) px[k] = scaled(f, v[k]); break;
        }
        if (!key.empty() && std::equal(key.begin(), key.end(), v)) px[3] = 0;
        rgba.insert(rgba.end(), px, px + 4);
    }
    return rgba;
}

Bytes libpng_rgba(const Animation& a, size_t k) {
    const std::vector<uint32_t> v = libpng_samples(a, k, true);
    return Bytes(v.begin(), v.end());
}

// The canvas after each frame: drawn (SOURCE or OVER), shown, then disposed as its fcTL says.
// by_libpng: the frames as libpng expands them, else by the rules.
std::vector<Bytes> model_pictures(const Animation& a, bool by_libpng) {
    Bytes canvas(4u * a.width * a.height, 0);
    std::vector<Bytes> shown;
    for (size_t k = 0; k < a.controls.size(); ++k) {
        const FctlFields& c = a.controls[k];
        const Bytes pixels = by_libpng ? libpng_rgba(a, k) : expanded_rgba(a, libpng_samples(a, k));
        const Bytes before = canvas;
        for (uint32_t y = 0; y < c.height; ++y)
            for (uint32_t x = 0; x < c.width; ++x) {
                const uint8_t* src = &pixels[4 * (static_cast<size_t>(y) * c.width + x)];
                uint8_t* dst = &canvas[4 * ((static_cast<size_t>(c.y) + y) * a.width + c.x + x)];
                if (c.blend == 0)
                    std::memcpy(dst, src, 4);
                else
                    reference::blend_over(src, dst);
            }
        shown.push_back(canvas);
        for (uint32_t y = 0; y < c.height; ++y) {
            uint8_t* row = &canvas[4 * ((static_cast<size_t>(c.y) + y) * a.width + c.x)];
            if (c.dispose == 1) std::memset(row, 0, 4u * c.width);
            if (c.dispose == 2) std::memcpy(row, &before[row - canvas.data()], 4u * c.width);
        }
    }
    return shown;
}

std::vector<Format> every_format() {
    const std::pair<uint8_t, std::vector<uint8_t>> depths[] = {
        {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    std::vector<Format> formats;
    for (const auto& [colour_type, list] : depths)
        for (uint8_t depth : list)
            for (uint8_t interlace : {0, 1})
                for (bool trns : {false, true})
                    if (!trns || colour_type == 0 || colour_type == 2 || colour_type == 3)
                        formats.push_back({colour_type, depth, interlace, trns});
    return formats;
}

std::string describe(const Format& f) {
    return "colour type " + std::to_string(f.colour_type) + ", " + std::to_string(f.depth) + " bits" +
           (f.interlace ? ", interlaced" : "") + (f.trns ? ", tRNS" : "");
}

TEST(EngineFormats, EveryFormatGivesTheModelsPictureAtEveryFrame) {
    SKIP_OFF_THE_NATIVE_PLATFORM();
    const NativeOnlyRuns native_only;  // the other platforms do not run these
    uint32_t seed = 1;
    for (const Format& f : every_format()) {
        SCOPED_TRACE(describe(f));
        const Animation a = make_animation(f, seed++);
        const Bytes file = apng_file(a);
        export_seed("request", request(file, 0.25));  // a seed of the engine's fuzz target
        const std::vector<Bytes> by_rules = model_pictures(a, false), by_libpng = model_pictures(a, true);
        const EngineAnswer answer = ask_engine(file, ENGINE_FRAMES);
        ASSERT_TRUE(answer.parsed);
        ASSERT_EQ(answer.refused, 0u) << answer.name << ": " << answer.sentence;
        ASSERT_EQ(answer.pictures.size(), by_rules.size());
        for (size_t k = 0; k < by_rules.size(); ++k) {
            EXPECT_TRUE(answer.pictures[k] == by_rules[k]) << "frame " << k << " differs from the rules";
            EXPECT_TRUE(answer.pictures[k] == by_libpng[k]) << "frame " << k << " differs from libpng's expansion";
        }
        EXPECT_EQ(answer.ihdr_format, f.colour_type | f.depth << 8 | f.interlace << 16);
        // Each frame's own pixels, before compositing, are its expansion by the rules.
        const EngineAnswer regions = ask_engine(file, ENGINE_REGIONS);
        ASSERT_EQ(regions.regions.size(), a.controls.size());
        for (size_t k = 0; k < a.controls.size(); ++k)
            EXPECT_TRUE(regions.regions[k] == expanded_rgba(a, libpng_samples(a, k))) << "region of frame " << k;
        // Sample mode's picture is the frames mode's picture of the frame it selects.
        for (double t : {0.0, 0.25, 0.35, 7.0}) {
            const EngineAnswer s = ask_engine_request(engine_sample_request(file, t, 0), ENGINE_SAMPLE);
            ASSERT_EQ(s.pictures.size(), 1u);
            EXPECT_TRUE(s.pictures[0] == answer.pictures[s.picture_index]) << "time " << t;
        }
        // The sampler's rules refuse every one of them but plain 8-bit RGBA.
        const bool plain = f.colour_type == 6 && f.depth == 8 && f.interlace == 0;
        EXPECT_EQ(ask_engine(file, ENGINE_CHECK, ENGINE_STRICT).refused, plain ? 0u : 1u);
    }
}

TEST(EngineFormats, APlainRgbaFileIsTheSamplersWithOrWithoutTheStrictFlag) {
    SKIP_OFF_THE_NATIVE_PLATFORM();
    const NativeOnlyRuns native_only;  // the other platforms do not run these
    const Bytes file = apng_file(make_animation({6, 8, 0, false}, 99));
    const EngineAnswer loose = ask_engine(file, ENGINE_FRAMES), strict = ask_engine(file, ENGINE_FRAMES, ENGINE_STRICT);
    ASSERT_EQ(loose.pictures.size(), 5u);
    EXPECT_EQ(loose.pictures, strict.pictures);
    EXPECT_EQ(loose.frames, strict.frames);
}

}  // namespace
