// batch --shard K/N: one of N runs that together sample a list. Sample i (its index among the
// list's samples, blank and comment lines not counted) belongs to shard i mod N, so that K can
// be a job array's index as it comes. A shard's report ends with a line that names the shard
// and the list, by which batch-merge knows it got every shard of one list once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

struct Shard {
    uint64_t index = 0, count = 1;
    bool has(size_t sample) const { return sample % count == index; }
    // The samples of this shard among `samples`.
    size_t size(size_t samples) const { return samples / count + (samples % count > index ? 1 : 0); }
    std::string name() const { return std::to_string(index) + "/" + std::to_string(count); }
};

// "K/N" with 0 <= K < N, in decimal digits. Throws Failure(USAGE) naming `option`.
Shard parse_shard(const std::string& text, const std::string& option);

// What a shard's report says of itself.
struct ShardMark {
    Shard shard;
    uint64_t samples = 0;   // the samples of the whole list
    std::string list_hash;  // SHA-256 of the list's bytes, in hexadecimal
};

// "# shard K/N of a list of M samples (sha256 HASH)" and a newline.
std::string shard_line(const ShardMark& mark);
// The mark of a line as shard_line writes it (without the newline); nothing for any other line.
std::optional<ShardMark> parse_shard_line(const std::string& line);
