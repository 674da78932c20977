// inflate_zlib_stream alone, compared with zlib. The first three input bytes give the expected
// size; the rest is the compressed data.
#include "fuzz/fuzz_harness.h"
#include "fuzz/inflate_differences.h"
#include "inflate/inflate.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size - 3 > ZLIB_AREA_SIZE) return 0;
    const int64_t expected = (int64_t{data[0]} << 16 | int64_t{data[1]} << 8 | data[2]) % (1 << 20);
    const uint8_t* z = data + 3;
    const size_t zsize = size - 3;
    ContextBlock& cb = fuzz::fresh_block();
    std::memcpy(cb.zlib_buffer, z, zsize);
    fuzz::poison_beyond(cb.zlib_buffer, zsize);  // a read past the stream is a report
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
    // The table-assisted decoder must agree with the bit-serial one in every detail.
    const int64_t out_pos = cb.out_pos, bit_pos = cb.bit_pos;
    static std::vector<uint8_t> first;
    first.assign(cb.scanline_buffer, cb.scanline_buffer + out_pos);
    Ctx serial{cb};
    serial.bit_serial_decoding = true;
    const int64_t serial_status = inflate_zlib_stream(serial, static_cast<int64_t>(zsize), expected);
    if (serial_status != status || serial.last_reject != c.last_reject || cb.out_pos != out_pos ||
        cb.bit_pos != bit_pos ||
        (out_pos > 0 && std::memcmp(first.data(), cb.scanline_buffer, static_cast<size_t>(out_pos)) != 0))
        std::abort();
    return 0;
}
