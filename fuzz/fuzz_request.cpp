// Raw bytes as a whole request through the main flow.
#include "fuzz/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16777240) return 0;  // the runner refuses longer input before the module runs
    fuzz::run_request(data, size);
    return 0;
}
