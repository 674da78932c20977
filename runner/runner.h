// The process layer: standard input and output, the module image and its launch.
#pragma once

#include <stdint.h>

#include "runner/module_abi.h"

constexpr int EXIT_TRAP = 2;
constexpr int EXIT_IMAGE_CORRUPT = 65;

// The embedded image, its size and its entry offset; fixed when the executable is built
// (the image builder's binding file defines them). Hidden: they are part of this executable,
// reached PC-relative, never through a table the loader would fill.
#define RUNNER_LOCAL __attribute__((visibility("hidden")))
extern "C" RUNNER_LOCAL const uint8_t module_image_start[];
extern "C" RUNNER_LOCAL const int64_t module_image_size;
extern "C" RUNNER_LOCAL const int64_t module_entry_offset;

// fd 0 reads standard input, any other fd writes standard output: bytes transferred, 0 at the
// end of input, -1 on failure.
int32_t console_transfer(int32_t fd, uint8_t* buffer, int32_t count);

// Restricts the process to reading descriptor 0, writing descriptor 1, waiting on them and
// exiting (platform/confine_linux.cpp), or does nothing (confine_off.cpp); the executable
// links one. false when the platform refused: the runner then ends with status 2 rather than
// run the module unconfined.
bool confine_process();

// Checks the image and runs its entry on the block with these host calls in its slots: the
// module's status, EXIT_TRAP or EXIT_IMAGE_CORRUPT.
int launch_module(ContextBlock* block, HostCall read_call, HostCall write_call);
// Standard input into area, at most INPUT_READ_WINDOW bytes: the count, or -1 when reading
// failed or the input is longer than any request.
int64_t read_standard_input(uint8_t* area);
// All count bytes to standard output; false when a write fails.
bool write_standard_output(const uint8_t* area, int64_t count);
// One request from standard input to the exit status: the input read into input_area, the
// confinement, the streams set in the block's slots, the launch, and on status 0 what the
// output stream gathered sent to standard output.
int serve_request(uint8_t* input_area, ContextBlock* block, uint8_t* output_area, HostCall read_call,
                  HostCall write_call);
// The process from input to exit status. Each runner process defines its own: the sampler's
// (run_host.cpp) or the engine's (run_engine_host.cpp); an executable links one.
int run_host();
