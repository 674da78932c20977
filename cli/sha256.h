// SHA-256 (FIPS 180-4), for naming a batch list by its content: a shard's report carries the
// hash of its list, as sha256sum prints it, so that merged shards are known to share one list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The hash of the bytes as 64 lowercase hexadecimal digits.
std::string sha256_hex(const std::vector<uint8_t>& bytes);
