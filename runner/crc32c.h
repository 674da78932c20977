// CRC-32C (Castagnoli): reflected polynomial 0x82F63B78, initial value and final complement
// 0xFFFFFFFF. The runner checks the module image with it before every launch.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The fastest form this processor has; every form gives the same value.
uint32_t crc32c(const uint8_t* data, size_t length);

// The forms themselves, for the tests that hold them against each other.
uint32_t crc32c_sliced(const uint8_t* data, size_t length);
#if defined(__x86_64__)
bool crc32c_hardware_available();
uint32_t crc32c_hardware(const uint8_t* data, size_t length);  // needs SSE4.2
#endif
