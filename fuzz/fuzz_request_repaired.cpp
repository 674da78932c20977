// The whole request, with every chunk CRC and each frame's Adler-32 repaired first, so that
// mutations reach the walker, the decoder and the compositor.
#include <vector>

#include "fuzz/checksum_repair.h"
#include "fuzz/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16777240 || size < 16) return 0;
    std::vector<uint8_t> req(data, data + size);
    uint32_t image_length;
    std::memcpy(&image_length, req.data() + 4, 4);
    if (image_length <= size - 16) fuzz::repair_checksums(req.data() + 16, image_length);
    fuzz::run_request(req.data(), req.size());
    return 0;
}
