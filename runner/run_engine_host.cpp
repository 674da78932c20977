// The companion's engine's process: one request in; the response streams out while the module
// runs, since every frame of a file can be far more than the output area holds. The output
// area gathers records and is sent whenever the next write would not fit, and at the end when
// the module returned 0. On any other status the unsent rest is dropped: the engine's answer
// record comes last, so a reader that saw no answer has none.
#include "runner/host_streams.h"
#include "runner/runner.h"

namespace {

union EngineStateBlock {
    RunnerSlots slots;
    uint8_t bytes[ENGINE_BLOCK_SIZE];
};
struct EngineProcessRegions {
    uint8_t input_area[INPUT_AREA_SIZE];
    EngineStateBlock block;
    uint8_t output_area[OUTPUT_AREA_SIZE];
};
static_assert(sizeof(EngineProcessRegions) == INPUT_AREA_SIZE + ENGINE_BLOCK_SIZE + OUTPUT_AREA_SIZE,
              "regions lie back to back");
EngineProcessRegions regions;

constexpr int64_t HOST_EIO = 5;

MODULE_ABI int64_t host_read(int64_t fd, uint8_t* buf, int64_t buflen, int64_t off, int64_t n) {
    return host_stream_transfer(regions.block.slots.input_stream, 0, false, fd, buf, buflen, off, n);
}

// All or nothing, as for the sampler; only "no room" is answered by sending what is gathered
// and trying once more. Every other refusal leaves the stream as it was.
MODULE_ABI int64_t host_write(int64_t fd, uint8_t* buf, int64_t buflen, int64_t off, int64_t n) {
    HostStream& output = regions.block.slots.output_stream;
    const int64_t put = host_stream_transfer(output, 1, true, fd, buf, buflen, off, n);
    if (put != -HOST_ENOSPC || output.pos == 0) return put;
    if (output.pos > OUTPUT_AREA_SIZE) return -HOST_EINVAL;
    if (!write_standard_output(regions.output_area, output.pos)) return -HOST_EIO;
    output.pos = 0;
    return host_stream_transfer(output, 1, true, fd, buf, buflen, off, n);
}

}  // namespace

int run_host() {
    // host_write sends the gathered records whenever the area is full; serve_request sends the
    // rest after a 0.
    return serve_request(regions.input_area, reinterpret_cast<ContextBlock*>(&regions.block), regions.output_area,
                         host_read, host_write);
}
