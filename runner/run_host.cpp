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
    const int64_t total = read_standard_input(regions.input_area);
    if (total < 0) return EXIT_TRAP;
    // From here on the process can only read 0, write 1, wait on them and exit; the integrity
    // check and the module run confined.
    if (!confine_process()) return EXIT_TRAP;
    regions.block.slots.input_stream = {regions.input_area, total, 0};
    // Field by field: as one constant aggregate, GCC for AArch64 keeps {output_area, size, 0}
    // as an initialised copy in .data whose address field would need a run-time relocation.
    HostStream& output = regions.block.slots.output_stream;
    output.base = regions.output_area;
    output.size = OUTPUT_AREA_SIZE;
    output.pos = 0;

    const int status = launch_module(reinterpret_cast<ContextBlock*>(&regions.block), host_read, host_write);
    if (status != 0) return status;  // nothing the module wrote is sent

    const int64_t used = regions.block.slots.output_stream.pos;
    if (used > OUTPUT_AREA_SIZE) return EXIT_TRAP;
    return write_standard_output(regions.output_area, used) ? 0 : EXIT_TRAP;
}
