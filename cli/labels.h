// Text under the cells of a sheet, drawn by FreeType from a font file (by default Debian's
// DejaVu Sans, of the package fonts-dejavu-core).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

constexpr const char* DEFAULT_LABEL_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class LabelFont {
public:
    // Loads the font. Throws Failure(UNAVAILABLE) when it is missing or FreeType cannot read it.
    explicit LabelFont(const std::string& path);
    ~LabelFont();
    LabelFont(const LabelFont&) = delete;
    LabelFont& operator=(const LabelFont&) = delete;

    // The height of a line of text with its margins above and below, in pixels.
    uint32_t band_height() const;
    // The width the text takes, in pixels.
    uint32_t text_width(const std::string& text) const;
    // Draws the text (ASCII) centred in the box_width x band_height() box whose top left is
    // `box` (rows `stride` bytes apart) of an RGBA8 picture, over what is there, in the
    // colour `rgb`; what passes the box is cut off.
    void draw(uint8_t* box, size_t stride, uint32_t box_width, const std::string& text, const uint8_t rgb[3]) const;

private:
    struct Face;
    std::unique_ptr<Face> face_;
};
