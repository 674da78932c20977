// The whole request, made consistent first so that mutations reach the walker, the decoder and
// the compositor: image_length is set to what lies between the header and the 8-byte time,
// then every chunk CRC and each frame's Adler-32 are repaired.
#include <vector>

#include "fuzz/checksum_repair.h"
#include "fuzz/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t framing = REQUEST_HEADER_SIZE + REQUEST_TIME_SIZE;
    if (size > static_cast<size_t>(MAX_REQUEST_SIZE) || size < framing) return 0;
    std::vector<uint8_t> req(data, data + size);
    const uint32_t image_length = static_cast<uint32_t>(size - framing);
    std::memcpy(req.data() + 4, &image_length, 4);
    fuzz::repair_checksums(req.data() + REQUEST_HEADER_SIZE, image_length);
    fuzz::run_request(req.data(), req.size());
    return 0;
}
