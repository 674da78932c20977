// The sampler's process: one request in, the response out only when the module returned 0.
#include "runner/host_streams.h"
#include "runner/runner.h"

namespace {

// The three process regions, in this order, zero at start. Nothing is ever allocated.
// The runner knows of the state block only its size and the slots at its start.
union StateBlock {
    RunnerSlots slots;
    uint8_t bytes[CONTEXT_BLOCK_SIZE];
};
struct ProcessRegions {
    uint8_t input_area[INPUT_AREA_SIZE];
    StateBlock block;
    uint8_t output_area[OUTPUT_AREA_SIZE];
};
static_assert(sizeof(ProcessRegions) == INPUT_AREA_SIZE + CONTEXT_BLOCK_SIZE + OUTPUT_AREA_SIZE,
              "regions lie back to back");
ProcessRegions regions;

MODULE_ABI int64_t host_read(int64_t fd, uint8_t* buf, int64_t buflen, int64_t off, int64_t n) {
    return host_stream_transfer(regions.block.slots.input_stream, 0, false, fd, buf, buflen, off, n);
}
MODULE_ABI int64_t host_write(int64_t fd, uint8_t* buf, int64_t buflen, int64_t off, int64_t n) {
    return host_stream_transfer(regions.block.slots.output_stream, 1, true, fd, buf, buflen, off, n);
}

}  // namespace

int run_host() {
    // Nothing is sent before the module has returned 0.
    return serve_request(regions.input_area, reinterpret_cast<ContextBlock*>(&regions.block), regions.output_area,
                         host_read, host_write);
}
