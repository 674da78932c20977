// Reads an input file for the sampler, refusing what the sampler could never accept by size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/exit_codes.h"

// The largest image a request can carry.
constexpr uint64_t MAX_IMAGE_BYTES = 16777216;

// A file larger than a request can carry: DATAERR, kind "too large", with its length (for a
// pipe, the bytes read before the limit was passed).
struct InputTooLarge : Failure {
    uint64_t length;
    InputTooLarge(const std::string& message, uint64_t length_)
        : Failure(ex::DATAERR, "too large", message), length(length_) {}
};

// The whole file ("-" is standard input). Throws Failure: NOINPUT when it cannot be read,
// InputTooLarge when it holds more than MAX_IMAGE_BYTES.
std::vector<uint8_t> read_input_file(const std::string& path);
