// Every instruction-set path of the pixel steps and of the chunk CRC against the reference on
// the same input: the input's first two bytes choose a frame width, the rest are filtered rows
// (each row's filter type taken modulo 5) and, read backwards, the canvas under them. Each
// path unfilters the rows (row by row, and again in blocks of rows) and blends them OVER the
// canvas; scanlines and canvas must equal the reference's byte for byte, each path's CRC of
// the input must equal zlib's, and each path's Adler-32 sums of the input the portable form's
// (and, reduced, zlib's adler32).
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "frame/frame.h"
#include "fuzz/fuzz_harness.h"
#include "inflate/adler32.h"
#include "pipeline/kernels.h"
#include "png/png_header.h"
#include "tests/support/cpu_paths.h"
#include "tests/support/reference_pixels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int64_t width = 1 + (data[0] | data[1] << 8) % 300;
    const int64_t stride = 1 + 4 * width;
    const int64_t rows = static_cast<int64_t>(size - 2) / stride;
    if (rows == 0 || rows > 64) return 0;
    const int64_t frame_bytes = rows * stride;

    std::vector<uint8_t> filtered(data + 2, data + 2 + frame_bytes);
    for (int64_t r = 0; r < rows; ++r) filtered[static_cast<size_t>(r * stride)] %= 5;
    std::vector<uint8_t> canvas(static_cast<size_t>(4 * width * rows));
    for (size_t i = 0; i < canvas.size(); ++i) canvas[i] = data[size - 1 - i % size];

    std::vector<uint8_t> expected_rows = filtered, expected_canvas = canvas;
    for (int64_t r = 0; r < rows; ++r) {
        reference::unfilter_row(expected_rows.data(), r * stride, stride);
        for (int64_t i = 0; i < width; ++i)
            reference::blend_over(&expected_rows[static_cast<size_t>(r * stride + 1 + 4 * i)],
                                  &expected_canvas[static_cast<size_t>(4 * (r * width + i))]);
    }
    const uint32_t expected_crc = static_cast<uint32_t>(crc32(0, data, static_cast<uInt>(size)));
    const AdlerSums expected_adler = adler32_update_portable(ADLER_START, data, static_cast<int64_t>(size));
    if (((expected_adler.s2 % ADLER_MODULUS) << 16 | (expected_adler.s1 % ADLER_MODULUS)) !=
        adler32(1, data, static_cast<uInt>(size)))
        std::abort();

    ContextBlock& cb = fuzz::fresh_block();
    for (const CpuPath& path : cpu_paths()) {
        Ctx c{cb};
        choose_kernels(c, path.features);
        std::memcpy(cb.scanline_buffer, filtered.data(), filtered.size());
        std::memcpy(cb.canvas, canvas.data(), canvas.size());
        for (int64_t r = 0; r < rows; ++r) {
            if (unfilter_row(c, r * stride, stride) != 0) std::abort();
            if (blend_row_over(c, r * stride + 1, 4 * r * width, width) != 0) std::abort();
        }
        if (std::memcmp(cb.scanline_buffer, expected_rows.data(), expected_rows.size()) != 0) std::abort();
        if (std::memcmp(cb.canvas, expected_canvas.data(), expected_canvas.size()) != 0) std::abort();

        // The same rows through unfilter_rows, in blocks of 1..9 rows as the input's last byte
        // chooses (runs of Paeth rows in the wavefront forms).
        std::memcpy(cb.scanline_buffer, filtered.data(), filtered.size());
        const int64_t block = 1 + data[size - 1] % 9;
        for (int64_t r = 0; r < rows; r += block)
            if (unfilter_rows(c, r * stride, stride, block < rows - r ? block : rows - r) != 0) std::abort();
        if (std::memcmp(cb.scanline_buffer, expected_rows.data(), expected_rows.size()) != 0) std::abort();

        std::memcpy(cb.image_bytes, data, size);
        for (int k = 0; k < 4; ++k) cb.image_bytes[size + k] = static_cast<uint8_t>(expected_crc >> (24 - 8 * k));
        if (check_chunk_crc(c, 0, static_cast<int64_t>(size)) != 0) std::abort();
        std::memset(cb.image_bytes, 0, size + 4);

        const AdlerSums adler = c.kernels.adler32_update(ADLER_START, data, static_cast<int64_t>(size));
        if (adler.s1 != expected_adler.s1 || adler.s2 != expected_adler.s2) std::abort();
    }
    return 0;
}
