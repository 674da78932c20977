// inflate_zlib_stream alone, compared with zlib. The first three input bytes give the expected
// size; the rest is the compressed data.
#include "fuzz/fuzz_harness.h"
#include "fuzz/inflate_differences.h"
#include "inflate/inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size - 3 > ZLIB_AREA_SIZE) return 0;
    const int64_t expected = (int64_t{data[0]} << 16 | int64_t{data[1]} << 8 | data[2]) % (1 << 20);
    const uint8_t* z = data + 3;
    const size_t zsize = size - 3;
    ContextBlock& cb = fuzz::fresh_block();
    std::memcpy(cb.zlib_buffer, z, zsize);
    Ctx c{cb};
    const int64_t status = inflate_zlib_stream(c, static_cast<int64_t>(zsize), expected);
    if (status != 0 && status != STATUS_REJECT) std::abort();

    const fuzz::ZlibVerdict zv = fuzz::zlib_verdict(z, zsize, static_cast<size_t>(expected));
    if (status == 0 && zv.accepted) {
        if (zv.output.size() != static_cast<size_t>(expected) ||
            std::memcmp(zv.output.data(), cb.scanline_buffer, zv.output.size()) != 0)
            std::abort();  // both accept, different bytes
    } else if (status == 0 && !zv.accepted) {
        if (!fuzz::more_lenient_rule(zv)) std::abort();
    } else if (status != 0 && zv.accepted) {
        if (!fuzz::stricter_rule(c.last_reject, zv.output.size(), expected)) std::abort();
    }
    return 0;
}
