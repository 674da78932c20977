// inflate_zlib_stream alone: compared with zlib (every disagreement must be on the written list
// of intended differences), with itself on the processor's wider instruction sets, and with the
// reference decoder run bit-serially (same result, same reason, same bytes produced, and on
// success the same final bit position). The first three
// input bytes give the expected size; the rest is the compressed data. While the decoders run,
// zlib_buffer past the data and the bytes just past the expected size in scanline_buffer are
// poisoned, so a read beyond the data or a write beyond the output is found even though both
// lie inside their areas.
#include <sanitizer/asan_interface.h>

#include <vector>

#include "fuzz/fuzz_harness.h"
#include "fuzz/inflate_differences.h"
#include "inflate/inflate.h"
#include "inflate/reference_inflate.h"
#include "pipeline/kernels.h"

namespace {

constexpr size_t GUARD_BYTES = 4096;

struct Guard {
    uint8_t* at;
    size_t n;
    Guard(uint8_t* area, size_t area_size, size_t used) : at(area + used), n(std::min(GUARD_BYTES, area_size - used)) {
        ASAN_POISON_MEMORY_REGION(at, n);
    }
    ~Guard() { ASAN_UNPOISON_MEMORY_REGION(at, n); }
};

struct Outcome {
    int64_t status;
    Reason reason;
    int64_t out_pos, bit_pos;
};

Outcome decode(ContextBlock& cb, size_t zsize, int64_t expected, bool reference, int64_t cpu_features) {
    Guard out_guard(cb.scanline_buffer, sizeof cb.scanline_buffer, static_cast<size_t>(expected));
    Ctx c{cb};
    c.bit_serial_decoding = true;  // the reference at its most straightforward
    choose_kernels(c, cpu_features);
    const int64_t n = static_cast<int64_t>(zsize);
    const int64_t status = reference ? reference_inflate_zlib_stream(c, n, expected) : inflate_zlib_stream(c, n, expected);
    if (status != 0 && status != STATUS_REJECT) std::abort();
    return {status, c.last_reject, cb.out_pos, cb.bit_pos};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size - 3 > ZLIB_AREA_SIZE) return 0;
    const int64_t expected = (int64_t{data[0]} << 16 | int64_t{data[1]} << 8 | data[2]) % (1 << 20);
    const uint8_t* z = data + 3;
    const size_t zsize = size - 3;
    ContextBlock& cb = fuzz::fresh_block();
    std::memcpy(cb.zlib_buffer, z, zsize);
    fuzz::poison_beyond(cb.zlib_buffer, zsize);  // a read past the stream is a report

    // The table-driven decoder on the baseline path first; the processor's own sets and the
    // portable forms after it.
    const Outcome fast = decode(cb, zsize, expected, false, CPU_BASELINE);
    if (fast.out_pos < 0 || fast.out_pos > expected) std::abort();
    const fuzz::ZlibVerdict zv = fuzz::zlib_verdict(z, zsize, static_cast<size_t>(expected));
    if (!fuzz::explained(fast.status == 0, fast.reason, zv, expected)) std::abort();
    // An accepted stream of no output leaves zlib's output empty, with no buffer behind it:
    // memcmp may not be given that pointer even for no bytes.
    if (fast.status == 0 && zv.accepted &&
        (zv.output.size() != static_cast<size_t>(expected) ||
         (!zv.output.empty() && std::memcmp(zv.output.data(), cb.scanline_buffer, zv.output.size()) != 0)))
        std::abort();  // both accept, different bytes

    static std::vector<uint8_t> produced;
    produced.assign(cb.scanline_buffer, cb.scanline_buffer + fast.out_pos);
    const auto same_as_fast = [&](const Outcome& o) {
        return o.status == fast.status && o.reason == fast.reason && o.out_pos == fast.out_pos &&
               (fast.status != 0 || o.bit_pos == fast.bit_pos) &&
               (fast.out_pos == 0 || std::memcmp(produced.data(), cb.scanline_buffer, static_cast<size_t>(fast.out_pos)) == 0);
    };
    static const int64_t own_sets = detect_cpu_features();
    if (own_sets != CPU_BASELINE && !same_as_fast(decode(cb, zsize, expected, false, own_sets))) std::abort();
    if (CPU_PORTABLE != CPU_BASELINE && !same_as_fast(decode(cb, zsize, expected, false, CPU_PORTABLE))) std::abort();
    if (!same_as_fast(decode(cb, zsize, expected, true, CPU_BASELINE))) std::abort();
    return 0;
}
