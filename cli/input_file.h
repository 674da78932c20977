// Reads an input file for the sampler, refusing what the sampler could never accept by size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The largest image a request can carry.
constexpr uint64_t MAX_IMAGE_BYTES = 16777216;

// The whole file ("-" is standard input). Throws Failure: NOINPUT when it cannot be read,
// DATAERR when it holds more than MAX_IMAGE_BYTES.
std::vector<uint8_t> read_input_file(const std::string& path);
