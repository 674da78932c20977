// Shared set-up of the fuzz targets: one state block reused across runs (reset to the state a
// fresh process would see for everything the module reads), host calls bound to the input,
// and a trap landing that aborts, because no input may reach a trap.
//
// The module tests every access against an area's declared size, so a read past the data
// inside an area (into the zero fill) is not a trap. To find such reads anyway, the targets
// poison with AddressSanitizer the part of the image area (and, where the target fills it, of
// the zlib area) beyond the bytes filled in; fresh_block lifts the poisoning before each run.
#pragma once

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "checked/checked.h"
#include "checked/context_block.h"
#include "pipeline/main_flow.h"
#include "runner/host_streams.h"

namespace fuzz {

inline ContextBlock*& block_slot() {
    static ContextBlock* block = static_cast<ContextBlock*>(std::calloc(1, sizeof(ContextBlock)));
    return block;
}
inline uint8_t* output_area() {
    static uint8_t* out = static_cast<uint8_t*>(std::calloc(1, OUTPUT_AREA_SIZE));
    return out;
}

[[noreturn]] inline void abort_on_trap(ContextBlock*) { std::abort(); }

inline MODULE_ABI int64_t host_read(int64_t fd, uint8_t* buf, int64_t buflen, int64_t off, int64_t n) {
    return host_stream_transfer(block_slot()->slots.input_stream, 0, false, fd, buf, buflen, off, n);
}
inline MODULE_ABI int64_t host_write(int64_t fd, uint8_t* buf, int64_t buflen, int64_t off, int64_t n) {
    return host_stream_transfer(block_slot()->slots.output_stream, 1, true, fd, buf, buflen, off, n);
}

static_assert(REQUEST_IMAGE_MAX == IMAGE_AREA_SIZE, "the request bound and the image area agree");

// Marks the bytes of an area from `filled` to its end as unreadable and unwritable.
template <size_t N>
inline void poison_beyond(uint8_t (&area)[N], size_t filled) {
    if (filled < N) ASAN_POISON_MEMORY_REGION(area + filled, N - filled);
}
template <size_t N>
inline void unpoison(uint8_t (&area)[N]) {
    ASAN_UNPOISON_MEMORY_REGION(area, N);
}

// Zeroes what the previous run may have left where the module expects zero: the small areas,
// the scalars and tables, the prefix of image_bytes and canvas that was in use, the timeline.
// zlib_buffer and scanline_buffer may hold stale bytes, as between frames of one request.
inline ContextBlock& reset_block(ContextBlock& cb, HostCall read_call, HostCall write_call) {
    unpoison(cb.image_bytes);
    unpoison(cb.zlib_buffer);
    const int64_t image_used = cb.image_length;
    // A rejected header leaves its unchecked size behind; only a valid size ever drew.
    const bool drawn = cb.canvas_width >= 1 && cb.canvas_width <= 2048 && cb.canvas_height >= 1 &&
                       cb.canvas_height <= 2048;
    const int64_t canvas_used = drawn ? 4 * cb.canvas_width * cb.canvas_height : 0;
    std::memset(&cb.slots, 0, sizeof cb.slots);
    std::memset(cb.header_buf, 0, sizeof cb.header_buf);
    std::memset(cb.request_time, 0, sizeof cb.request_time);
    if (image_used > 0 && image_used <= IMAGE_AREA_SIZE) std::memset(cb.image_bytes, 0, static_cast<size_t>(image_used));
    std::memset(cb.timeline, 0, sizeof cb.timeline);
    if (canvas_used > 0 && canvas_used <= CANVAS_AREA_SIZE) std::memset(cb.canvas, 0, static_cast<size_t>(canvas_used));
    std::memset(cb.crc_table, 0, reinterpret_cast<uint8_t*>(&cb + 1) - reinterpret_cast<uint8_t*>(cb.crc_table));
    cb.slots.trap_landing = reinterpret_cast<uint64_t>(&abort_on_trap);
    cb.slots.host_read = read_call;
    cb.slots.host_write = write_call;
    cb.slots.output_stream = {output_area(), OUTPUT_AREA_SIZE, 0};
    return cb;
}
// The same for the one block the request targets share.
inline ContextBlock& fresh_block() { return reset_block(*block_slot(), &host_read, &host_write); }

// How many image bytes reading the request puts into the image area: the declared length, as
// far as the input holds it; none when the length is over the area (the request is refused
// before the image is read).
inline size_t image_bytes_filled(const uint8_t* data, size_t size) {
    if (size <= static_cast<size_t>(REQUEST_HEADER_SIZE)) return 0;
    uint32_t declared;
    std::memcpy(&declared, data + 4, 4);
    if (declared > static_cast<uint32_t>(REQUEST_IMAGE_MAX)) return 0;
    return std::min<size_t>(declared, size - static_cast<size_t>(REQUEST_HEADER_SIZE));
}

// One whole request through module_main; the result must be 0 or 64. Any access to the image
// area beyond the image bytes is a sanitizer report.
inline int64_t run_request(const uint8_t* data, size_t size) {
    ContextBlock& cb = fresh_block();
    poison_beyond(cb.image_bytes, image_bytes_filled(data, size));
    cb.slots.input_stream = {const_cast<uint8_t*>(data), static_cast<int64_t>(size), 0};
    Ctx c{cb};
    const int64_t status = module_main(c);
    if (status != 0 && status != STATUS_REJECT) std::abort();
    return status;
}

}  // namespace fuzz
