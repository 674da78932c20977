// The module image format, shared by the image builder, the runner and the tests: a 32-byte
// header, the module's code, the trailer magic and a CRC-32C over everything before it.
// All numbers are unsigned 32-bit little-endian; offsets count from the image's first byte.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "runner/module_abi.h"

struct ModuleImageHeader {
    char magic[4];             // IMAGE_MAGIC
    uint32_t format_revision;  // IMAGE_FORMAT_REVISION
    uint32_t context_size;     // bytes of the state block the module expects
    uint32_t entry_offset;     // where module_entry lies, from the image's first byte
    uint32_t image_size;       // header through the stored checksum
    uint32_t reserved_20;      // 0
    uint32_t contract_revision;  // IMAGE_CONTRACT_REVISION
    uint32_t reserved_28;      // 0
};

static_assert(sizeof(ModuleImageHeader) == 32, "the header is 32 bytes");
static_assert(offsetof(ModuleImageHeader, format_revision) == 4, "field at 4");
static_assert(offsetof(ModuleImageHeader, context_size) == 8, "field at 8");
static_assert(offsetof(ModuleImageHeader, entry_offset) == 12, "field at 12");
static_assert(offsetof(ModuleImageHeader, image_size) == 16, "field at 16");
static_assert(offsetof(ModuleImageHeader, reserved_20) == 20, "field at 20");
static_assert(offsetof(ModuleImageHeader, contract_revision) == 24, "field at 24");
static_assert(offsetof(ModuleImageHeader, reserved_28) == 28, "field at 28");

constexpr char IMAGE_MAGIC[4] = {'K', 'S', 'M', '1'};
constexpr char IMAGE_TRAILER_MAGIC[4] = {'K', 'R', 'N', '1'};
constexpr uint32_t IMAGE_HEADER_SIZE = sizeof(ModuleImageHeader);
// Trailer magic and the stored CRC-32C.
constexpr uint32_t IMAGE_TRAILER_SIZE = 8;
// The checksum covers every byte before the last four.
constexpr uint32_t IMAGE_CRC_SIZE = 4;

// Neither revision has a reader at run time: the runner knows where its image lies and how
// long it is from the build, never from the header. They name, for a person or a tool
// looking at an executable, which layout the bytes follow.
// 183: this layout of header, code and trailer, with a CRC-32C trailer.
constexpr uint32_t IMAGE_FORMAT_REVISION = 183;
// 16,504: the contract between runner and module this image was built for: the 80 bytes of
// runner slots, the host call signatures and the System V convention at the boundary.
constexpr uint32_t IMAGE_CONTRACT_REVISION = 16504;

static_assert(CONTEXT_BLOCK_SIZE <= UINT32_MAX, "the block size fits the header field");
constexpr uint32_t IMAGE_CONTEXT_SIZE = static_cast<uint32_t>(CONTEXT_BLOCK_SIZE);

// The alignment the runner gives the embedded image, so that code and constants keep the
// alignment they were linked with; the builder refuses a module that asks for more. AArch64
// code reaches its constants page-relatively (adrp gives the 4 KiB page of an address), so
// there the image must keep its offset within a page as well.
constexpr uint32_t RUNNER_IMAGE_ALIGN_X86_64 = 64;
constexpr uint32_t RUNNER_IMAGE_ALIGN_AARCH64 = 4096;
