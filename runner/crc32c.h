// CRC-32C (Castagnoli): reflected polynomial 0x82F63B78, initial value and final complement
// 0xFFFFFFFF. The runner checks the module image with it before every launch.
#pragma once

#include <stddef.h>
#include <stdint.h>

uint32_t crc32c(const uint8_t* data, size_t length);
