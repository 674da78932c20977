// Runs the module's inflate on given bytes: zlib_buffer filled, the stream decoded, result and
// output returned, a trap reported as -2. run_inflate decodes with both decoders, the
// table-driven one (on the processor's widest path and on the baseline) and the reference, and
// reports -3 where they differ in result, reason, any byte produced or, on success, the bit
// position left behind the stream (after a rejection the decoders may stop at different bits
// of the refused symbol); the state block is left as the reference left it.
#pragma once

#include <algorithm>
#include <cstring>

#include "inflate/inflate.h"
#include "inflate/reference_inflate.h"
#include "tests/support/module_harness.h"

constexpr int64_t INFLATE_TRAP = -2;
constexpr int64_t DECODERS_DISAGREE = -3;

struct InflateResult {
    int64_t status;
    Reason reason;
    Bytes output;    // on success: the expected_size bytes
    Bytes produced;  // whatever the decoder had written up to out_pos, also on a rejection
    int64_t bit_pos;  // where the decoder left the input
};

enum class Decoder { table_driven, reference };

inline InflateResult run_decoder(ModuleHarness& h, const Bytes& z, int64_t expected_size, Decoder d,
                                 int64_t cpu_features = CPU_BASELINE) {
    export_inflate_seed(z, expected_size);
    std::memcpy(h.block().zlib_buffer, z.data(), std::min<size_t>(z.size(), ZLIB_AREA_SIZE));
    h.ctx().last_reject = Reason::none;
    choose_kernels(h.ctx(), cpu_features);
    InflateResult r{};
    try {
        const int64_t n = static_cast<int64_t>(z.size());
        r.status = d == Decoder::table_driven ? inflate_zlib_stream(h.ctx(), n, expected_size)
                                              : reference_inflate_zlib_stream(h.ctx(), n, expected_size);
    } catch (const ModuleTrap&) {
        r.status = INFLATE_TRAP;
    }
    r.reason = h.reason();
    r.bit_pos = h.block().bit_pos;
    const int64_t out_pos = std::clamp<int64_t>(h.block().out_pos, 0, SCANLINE_AREA_SIZE);
    r.produced.assign(h.block().scanline_buffer, h.block().scanline_buffer + out_pos);
    if (r.status == 0) r.output = r.produced;
    return r;
}

inline bool same_outcome(const InflateResult& a, const InflateResult& b) {
    return a.status == b.status && a.reason == b.reason && a.produced == b.produced &&
           (a.status != 0 || a.bit_pos == b.bit_pos);
}

inline InflateResult run_inflate(ModuleHarness& h, const Bytes& z, int64_t expected_size) {
    // The table-driven decoder on the processor's own sets (its widest path), on the baseline,
    // and on the portable forms that processors without the baseline's vectors run.
    InflateResult fast = run_decoder(h, z, expected_size, Decoder::table_driven, detect_cpu_features());
    const InflateResult baseline = run_decoder(h, z, expected_size, Decoder::table_driven, CPU_BASELINE);
    const InflateResult portable = run_decoder(h, z, expected_size, Decoder::table_driven, CPU_PORTABLE);
    const InflateResult reference = run_decoder(h, z, expected_size, Decoder::reference);
    if (!same_outcome(fast, reference) || !same_outcome(baseline, reference) || !same_outcome(portable, reference))
        fast.status = DECODERS_DISAGREE;
    return fast;
}

inline InflateResult run_inflate(const Bytes& z, int64_t expected_size) {
    ModuleHarness h;
    return run_inflate(h, z, expected_size);
}
