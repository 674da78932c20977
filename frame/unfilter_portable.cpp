// Scanline unfiltering a pixel at a time, the form every processor runs. The left neighbours
// (a, and c above them) are the previous pixel's bytes, kept in locals.
#include "frame/frame.h"
#include "frame/unfilter_rows.h"

namespace {

enum class Filter { sub, up, average, paeth };

template <Filter F>
void reconstruct(uint8_t* row, const uint8_t* prev, int64_t from, int64_t bytes) {
    int64_t a[4] = {0, 0, 0, 0}, c[4] = {0, 0, 0, 0};
    if (from > 0) {
        for (int k = 0; k < 4; ++k) {
            a[k] = row[from - 4 + k];
            c[k] = prev != nullptr ? prev[from - 4 + k] : 0;
        }
    }
    for (int64_t i = from; i < bytes; i += 4) {
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const int64_t b = prev != nullptr ? prev[i + k] : 0;
            int64_t p;
            if constexpr (F == Filter::sub) p = a[k];
            else if constexpr (F == Filter::up) p = b;
            else if constexpr (F == Filter::average) p = (a[k] + b) / 2;  // 9-bit sum, then halved
            else p = paeth_choice(a[k], b, c[k]);
            const int64_t x = (row[i + k] + p) & 0xFF;
            row[i + k] = static_cast<uint8_t>(x);
            a[k] = x;
            c[k] = b;
        }
    }
}

}  // namespace

void unfilter_sub_from(uint8_t* row, int64_t from, int64_t bytes) {
    reconstruct<Filter::sub>(row, nullptr, from, bytes);
}
void unfilter_up_from(uint8_t* row, const uint8_t* prev, int64_t from, int64_t bytes) {
    if (prev != nullptr) reconstruct<Filter::up>(row, prev, from, bytes);  // first row: b = 0
}
void unfilter_average_from(uint8_t* row, const uint8_t* prev, int64_t from, int64_t bytes) {
    reconstruct<Filter::average>(row, prev, from, bytes);
}
void unfilter_paeth_from(uint8_t* row, const uint8_t* prev, int64_t from, int64_t bytes) {
    // In the first row b = c = 0, so pa = 0 and Paeth always chooses a: it is Sub.
    if (prev == nullptr) reconstruct<Filter::sub>(row, nullptr, from, bytes);
    else reconstruct<Filter::paeth>(row, prev, from, bytes);
}

// The row forms of the kernel table: the steps above from the row's first byte. They stay
// calls of the general steps (each compiled once, for any `from`), not copies specialised for
// from = 0, whose code the compiler schedules differently.
void unfilter_sub_portable(uint8_t* row, const uint8_t*, int64_t bytes) { unfilter_sub_from(row, 0, bytes); }
void unfilter_up_portable(uint8_t* row, const uint8_t* prev, int64_t bytes) {
    unfilter_up_from(row, prev, 0, bytes);
}
void unfilter_average_portable(uint8_t* row, const uint8_t* prev, int64_t bytes) {
    unfilter_average_from(row, prev, 0, bytes);
}
void unfilter_paeth_portable(uint8_t* row, const uint8_t* prev, int64_t bytes) {
    unfilter_paeth_from(row, prev, 0, bytes);
}

// Row j is done up to pixel min(pixels, rows - 1 - j) before the steps, and up to pixels - j
// after them when they ran (pixels >= rows).
void paeth_wavefront_start(uint8_t* top, int64_t stride, int64_t rows, int64_t pixels) {
    for (int64_t j = 0; j + 1 < rows; ++j) {
        uint8_t* row = top + j * stride;
        const int64_t ready = rows - 1 - j < pixels ? rows - 1 - j : pixels;
        unfilter_paeth_from(row, row - stride, 0, 4 * ready);
    }
}
void paeth_wavefront_finish(uint8_t* top, int64_t stride, int64_t rows, int64_t pixels) {
    for (int64_t j = 0; j < rows; ++j) {
        uint8_t* row = top + j * stride;
        const int64_t before = rows - 1 - j < pixels ? rows - 1 - j : pixels;
        const int64_t ready = pixels >= rows ? pixels - j : before;
        unfilter_paeth_from(row, row - stride, 4 * ready, 4 * pixels);
    }
}

namespace {

// The wavefront's steps a byte at a time, every neighbour in locals: row j's b is the pixel
// row j - 1 reconstructed in the step before, so the rows are done from the last up, each
// before row j - 1 overwrites it (row 0's b is read from the row above the run).
template <int64_t Rows>
void paeth_wavefront_steps(uint8_t* top, int64_t stride, int64_t pixels) {
    if (pixels < Rows) return;  // no step: the edges do every pixel
    int64_t a[Rows][4], c[Rows][4];
#pragma GCC unroll 4
    for (int64_t j = 0; j < Rows; ++j) {
        const int64_t x = Rows - 2 - j;
        for (int k = 0; k < 4; ++k) {
            a[j][k] = x >= 0 ? top[j * stride + 4 * x + k] : 0;
            c[j][k] = x >= 0 ? top[(j - 1) * stride + 4 * x + k] : 0;
        }
    }
    uint8_t* pixel[Rows];  // row j's pixel of the step
    for (int64_t j = 0; j < Rows; ++j) pixel[j] = top + j * stride + 4 * (Rows - 1 - j);
    for (int64_t t = Rows - 1; t < pixels; ++t) {
#pragma GCC unroll 4
        for (int64_t j = Rows - 1; j >= 0; --j) {
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) {
                const int64_t b = j > 0 ? a[j - 1][k] : pixel[0][k - stride];
                const int64_t x = (pixel[j][k] + paeth_choice(a[j][k], b, c[j][k])) & 0xFF;
                pixel[j][k] = static_cast<uint8_t>(x);
                a[j][k] = x;
                c[j][k] = b;
            }
            pixel[j] += 4;
        }
    }
}

}  // namespace

// Two rows at a time: their 16 neighbour bytes fit the registers of a 64-bit processor (four
// rows' 32 spill on x86-64 and ran slower there). The second pair's row above is the first
// pair's last row, complete when the second pair starts.
void unfilter_paeth_rows_portable(uint8_t* top, int64_t stride, int64_t rows, int64_t bytes) {
    const int64_t pixels = bytes / 4;
    for (int64_t pair = 0; pair + 1 < rows; pair += 2) {
        uint8_t* first = top + pair * stride;
        paeth_wavefront_start(first, stride, 2, pixels);
        paeth_wavefront_steps<2>(first, stride, pixels);
        paeth_wavefront_finish(first, stride, 2, pixels);
    }
}
