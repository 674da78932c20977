#include "cli/labels.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

#include "cli/exit_codes.h"

namespace {
// The text's size: 13 pixels from the ascender to the descender's line, a common size for
// captions on screen; the margin above and below it in the band.
constexpr FT_UInt PIXEL_SIZE = 13;
constexpr uint32_t MARGIN = 3;

// Outlines only, drawn as 8-bit coverage: a font's own bitmaps may come in other pixel modes.
constexpr FT_Int32 LOAD_FLAGS = FT_LOAD_NO_BITMAP;

int32_t pixels_up(FT_Pos v) { return static_cast<int32_t>((v + 63) >> 6); }

// Lays out `text` from the pen position `pen` (26.6 pixels): each glyph, kerned against the
// one before, loaded with `flags` and handed to `glyph` with the pen where it stands; a glyph
// that cannot be loaded is left out. Returns the pen after the last glyph.
template <class Glyph>
FT_Pos lay_out(FT_Face f, const std::string& text, FT_Int32 flags, FT_Pos pen, Glyph&& glyph) {
    FT_UInt previous = 0;
    for (unsigned char c : text) {
        const FT_UInt index = FT_Get_Char_Index(f, c);
        if (previous && index && FT_HAS_KERNING(f)) {
            FT_Vector k{};
            if (FT_Get_Kerning(f, previous, index, FT_KERNING_DEFAULT, &k) == 0) pen += k.x;
        }
        previous = index;
        if (FT_Load_Glyph(f, index, flags) != 0) continue;
        glyph(f->glyph, pen);
        pen += f->glyph->advance.x;
    }
    return pen;
}
}  // namespace

struct LabelFont::Face {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~Face() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }
};

LabelFont::LabelFont(const std::string& path) : face_(std::make_unique<Face>()) {
    if (FT_Init_FreeType(&face_->library) != 0)
        throw Failure(ex::UNAVAILABLE, "cannot start", "cannot draw the labels: FreeType could not start");
    const FT_Error error = FT_New_Face(face_->library, path.c_str(), 0, &face_->face);
    if (error == FT_Err_Cannot_Open_Resource)
        throw Failure(ex::UNAVAILABLE, "cannot start",
                      "cannot draw the labels: the font " + path + " cannot be opened" +
                          (path == DEFAULT_LABEL_FONT ? " (install Debian's package fonts-dejavu-core, or name another with --font)"
                                                      : ""));
    if (error != 0 || FT_Set_Pixel_Sizes(face_->face, 0, PIXEL_SIZE) != 0)
        throw Failure(ex::UNAVAILABLE, "cannot start", "cannot draw the labels: " + path + " is not a font FreeType can use");
}

LabelFont::~LabelFont() = default;

uint32_t LabelFont::band_height() const {
    const FT_Size_Metrics& m = face_->face->size->metrics;
    return static_cast<uint32_t>(pixels_up(m.ascender - m.descender)) + 2 * MARGIN;
}

uint32_t LabelFont::text_width(const std::string& text) const {
    const FT_Pos width = lay_out(face_->face, text, LOAD_FLAGS, 0, [](FT_GlyphSlot, FT_Pos) {});
    return static_cast<uint32_t>(std::max<int32_t>(0, pixels_up(width)));
}

void LabelFont::draw(uint8_t* box, size_t stride, uint32_t box_width, const std::string& text, const uint8_t rgb[3]) const {
    FT_Face f = face_->face;
    const int32_t height = static_cast<int32_t>(band_height());
    const int32_t baseline = static_cast<int32_t>(MARGIN) + pixels_up(f->size->metrics.ascender);
    const uint32_t width = text_width(text);
    const FT_Pos pen = static_cast<FT_Pos>(width < box_width ? (box_width - width) / 2 : 0) * 64;
    lay_out(f, text, LOAD_FLAGS | FT_LOAD_RENDER, pen, [&](FT_GlyphSlot g, FT_Pos at) {
        const FT_Bitmap& bitmap = g->bitmap;
        if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY || bitmap.pitch < 0) return;
        const int32_t left = static_cast<int32_t>(at >> 6) + g->bitmap_left, top = baseline - g->bitmap_top;
        for (int32_t row = 0; row < static_cast<int32_t>(bitmap.rows); ++row) {
            const int32_t y = top + row;
            if (y < 0 || y >= height) continue;
            for (int32_t col = 0; col < static_cast<int32_t>(bitmap.width); ++col) {
                const int32_t x = left + col;
                if (x < 0 || x >= static_cast<int32_t>(box_width)) continue;
                const uint32_t cover = bitmap.buffer[row * bitmap.pitch + col];
                if (cover == 0) continue;
                // The glyph's coverage as the alpha of the text colour, drawn over the pixel.
                uint8_t* p = box + stride * static_cast<size_t>(y) + size_t{4} * static_cast<size_t>(x);
                const uint32_t under = p[3] * (255 - cover), total = cover * 255 + under;
                for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>((2 * (rgb[k] * cover * 255 + p[k] * under) + total) / (2 * total));
                p[3] = static_cast<uint8_t>((2 * total + 255) / 510);
            }
        }
    });
}
