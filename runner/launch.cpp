// The launch of the embedded module image, shared by every runner process: the integrity
// check, the host call slots, the guarded call (platform/launch_<arch>.S) and the
// floating-point environment around it (platform/fp_environment.h).
#include <string.h>

#include "runner/crc32c.h"
#include "runner/platform/fp_environment.h"
#include "runner/runner.h"

// System V convention on every platform, like the image itself. Hidden, like the image's
// symbols: reached PC-relative, never through a table that nothing would fill.
extern "C" RUNNER_LOCAL MODULE_ABI int64_t launch_guarded(ContextBlock* block, ModuleEntry entry);
extern "C" RUNNER_LOCAL int32_t launch_trapped;

namespace {

bool image_intact() {
    const int64_t covered = module_image_size - 4;
    uint32_t stored;
    memcpy(&stored, module_image_start + covered, 4);
    return crc32c(module_image_start, static_cast<size_t>(covered)) == stored;
}

}  // namespace

int launch_module(ContextBlock* block, HostCall read_call, HostCall write_call) {
    RunnerSlots& slots = *reinterpret_cast<RunnerSlots*>(block);
    // The floating-point environment, control and sticky flags, is the same afterwards on
    // every path: return, trap and damaged image.
    FpEnvironment saved_env;
    save_fp_environment(saved_env);
    int status = EXIT_IMAGE_CORRUPT;
    if (image_intact()) {
        slots.host_read = read_call;
        slots.host_write = write_call;
        const auto entry = reinterpret_cast<ModuleEntry>(
            reinterpret_cast<uintptr_t>(module_image_start) + static_cast<uintptr_t>(module_entry_offset));
        const int64_t result = launch_guarded(block, entry);
        if (launch_trapped != 0 || static_cast<uint64_t>(result) > 255)
            status = EXIT_TRAP;
        else
            status = static_cast<int>(result);
        memset(&slots, 0, offsetof(RunnerSlots, input_stream));  // the four entry slots
    }
    restore_fp_environment(saved_env);
    return status;
}


int64_t read_standard_input(uint8_t* area) {
    int64_t total = 0;
    for (;;) {
        if (total == INPUT_READ_WINDOW) return -1;  // longer than any valid request
        const int32_t n = console_transfer(0, area + total, static_cast<int32_t>(INPUT_READ_WINDOW - total));
        if (n < 0) return -1;
        if (n == 0) return total;
        total += n;
    }
}

bool write_standard_output(const uint8_t* area, int64_t count) {
    int64_t written = 0;
    while (written < count) {
        const int32_t n = console_transfer(1, const_cast<uint8_t*>(area) + written,
                                           static_cast<int32_t>(count - written));
        if (n <= 0) return false;  // a write of 0 bytes is a failure, not a retry
        written += n;
    }
    return true;
}

int serve_request(uint8_t* input_area, ContextBlock* block, uint8_t* output_area, HostCall read_call,
                  HostCall write_call) {
    const int64_t total = read_standard_input(input_area);
    if (total < 0) return EXIT_TRAP;
    // From here on the process can only read 0, write 1, wait on them and exit; the integrity
    // check and the module run confined.
    if (!confine_process()) return EXIT_TRAP;
    RunnerSlots& slots = *reinterpret_cast<RunnerSlots*>(block);
    slots.input_stream = {input_area, total, 0};
    // Field by field: as one constant aggregate, GCC for AArch64 keeps {output_area, size, 0}
    // as an initialised copy in .data whose address field would need a run-time relocation.
    HostStream& output = slots.output_stream;
    output.base = output_area;
    output.size = OUTPUT_AREA_SIZE;
    output.pos = 0;

    const int status = launch_module(block, read_call, write_call);
    if (status != 0) return status;  // what the module wrote and was not yet sent is dropped

    const int64_t used = slots.output_stream.pos;
    if (used > OUTPUT_AREA_SIZE) return EXIT_TRAP;
    return write_standard_output(output_area, used) ? 0 : EXIT_TRAP;
}
