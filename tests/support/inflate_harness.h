// Runs the module's inflate on given bytes: zlib_buffer filled, the stream decoded, result and
// output returned, a trap reported as -2.
#pragma once

#include <cstring>

#include "inflate/inflate.h"
#include "tests/support/module_harness.h"

struct InflateResult {
    int64_t status;
    Reason reason;
    Bytes output;
};

inline InflateResult run_inflate(ModuleHarness& h, const Bytes& z, int64_t expected_size) {
    std::memcpy(h.block().zlib_buffer, z.data(), std::min<size_t>(z.size(), ZLIB_AREA_SIZE));
    InflateResult r{};
    try {
        r.status = inflate_zlib_stream(h.ctx(), static_cast<int64_t>(z.size()), expected_size);
    } catch (const ModuleTrap&) {
        r.status = -2;
    }
    r.reason = h.reason();
    if (r.status == 0) r.output.assign(h.block().scanline_buffer, h.block().scanline_buffer + h.block().out_pos);
    return r;
}

inline InflateResult run_inflate(const Bytes& z, int64_t expected_size) {
    ModuleHarness h;
    return run_inflate(h, z, expected_size);
}
