// The file's own loop count (acTL num_plays), which no sampler response carries.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// num_plays of the first acTL chunk (0 = loops for ever), or nothing when there is none.
// Call it only on a file the sampler has accepted. The chunk headers are walked with the
// module's own checked big-endian readers (the host library), never decoded: only chunk
// lengths and types and the one field are read, every offset bounded by the data.
std::optional<uint32_t> read_loop_count(const std::vector<uint8_t>& image);
