// The contract between the runner and the module image: the 80 bytes of runner slots at the
// start of the state block, the stream descriptor, the host call and entry signatures.
// With runner/cpu_detect.h, one of the two headers the runner shares with the module.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Every call across the runner/module boundary uses the System V x86-64 convention, so one
// image can serve a runner on any platform. AArch64 has one convention on every platform.
#if defined(__x86_64__)
#define MODULE_ABI __attribute__((sysv_abi))
#else
#define MODULE_ABI
#endif

// A stream between the runner and the module: the input gathered from standard input, or the
// output that is later copied to standard output. Only pos changes while the module runs.
struct HostStream {
    uint8_t* base;
    int64_t size;
    int64_t pos;
};

// host_read / host_write: (fd, buffer, buffer length, offset, count) -> count or -errno.
typedef int64_t(MODULE_ABI* HostCall)(int64_t fd, uint8_t* buf, int64_t buflen, int64_t off,
                                       int64_t n);

struct ContextBlock;
typedef int64_t(MODULE_ABI* ModuleEntry)(ContextBlock* block);

struct RunnerSlots {
    uint64_t runner_stack;  // runner stack position at the call of the module entry
    uint64_t trap_landing;  // where the trap stub jumps, the block in the first argument register
    HostCall host_read;
    HostCall host_write;
    HostStream input_stream;
    HostStream output_stream;
};

static_assert(sizeof(HostStream) == 24, "stream descriptor layout");
static_assert(sizeof(RunnerSlots) == 80, "runner slots layout");
static_assert(offsetof(RunnerSlots, trap_landing) == 8, "trap stub reads the landing at 8");
static_assert(offsetof(RunnerSlots, input_stream) == 32, "input stream slot");
static_assert(offsetof(RunnerSlots, output_stream) == 56, "output stream slot");

// Sizes of the three process regions.
constexpr int64_t CONTEXT_BLOCK_SIZE = 67640992;
// The companion's engine: the sampler's block followed by the engine's own areas.
constexpr int64_t ENGINE_BLOCK_SIZE = 101198248;
constexpr int64_t INPUT_AREA_SIZE = 16777248;
constexpr int64_t OUTPUT_AREA_SIZE = 16777248;
// The largest request, from its parts: the 16-byte request header, an image as large as the
// module's image area, and the 8-byte time. The module's IMAGE_AREA_SIZE is the same number
// (asserted where both are visible).
constexpr int64_t REQUEST_HEADER_SIZE = 16;
constexpr int64_t REQUEST_IMAGE_MAX = 16777216;
constexpr int64_t REQUEST_TIME_SIZE = 8;
constexpr int64_t MAX_REQUEST_SIZE = REQUEST_HEADER_SIZE + REQUEST_IMAGE_MAX + REQUEST_TIME_SIZE;
// One byte more than the largest request, so that an over-long input is detected.
constexpr int64_t INPUT_READ_WINDOW = MAX_REQUEST_SIZE + 1;
static_assert(MAX_REQUEST_SIZE == 16777240, "largest request");
static_assert(INPUT_READ_WINDOW <= INPUT_AREA_SIZE, "the read window fits the input area");

// POSIX error numbers returned (negated) by the host calls.
constexpr int64_t HOST_EBADF = 9;
constexpr int64_t HOST_EINVAL = 22;
constexpr int64_t HOST_ENOSPC = 28;
