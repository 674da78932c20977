// CRC-32C (Castagnoli): reflected polynomial 0x82F63B78, initial value and final complement
// 0xFFFFFFFF. The runner checks the module image with it before every launch.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The fastest form this processor has (SSE4.2's CRC32 instruction where runner/cpu_detect.h
// finds it, else the portable form); every form gives the same value.
uint32_t crc32c(const uint8_t* data, size_t length);

// The forms themselves, for the tests that hold them against each other.
uint32_t crc32c_portable(const uint8_t* data, size_t length);  // slicing by 8
uint32_t crc32c_sse42(const uint8_t* data, size_t length);     // x86-64 with SSE4.2 only
