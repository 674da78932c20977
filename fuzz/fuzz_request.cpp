// Raw bytes as a whole request through the main flow.
#include "fuzz/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > static_cast<size_t>(MAX_REQUEST_SIZE)) return 0;  // the runner refuses longer input before the module runs
    fuzz::run_request(data, size);
    return 0;
}
