// The CRC-32 of PNG chunks (ISO 3309 / ITU-T V.42, reflected polynomial 0xEDB88320, the one
// zlib uses) in two forms that give the same register for every input: eight tables of 256
// entries sliced over 8 bytes a step (every processor), and carry-less multiplication folding
// 64 bytes a step (x86-64 with PCLMULQDQ). Both take and return the raw register, before the
// final inversion, and read exactly p[0, n).
#pragma once

#include <stdint.h>

// The forms, in the shape of the kernel table's entry (checked/kernel_table.h);
// pipeline/kernels.cpp chooses between them. Slicing by 8 (png/crc32_portable.cpp):
uint32_t crc32_update_portable(uint32_t reg, const uint8_t* p, int64_t n);
// Folding with PCLMULQDQ and SSE2 (png/crc32_x86.cpp), chosen only where the processor has it.
uint32_t crc32_update_pclmul(uint32_t reg, const uint8_t* p, int64_t n);
