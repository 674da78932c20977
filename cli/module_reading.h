// What the module's own code (the checked host library) reads from a file the sampler has
// accepted: the frame end times and the acTL loop count. Only chunk lengths, types, the fcTL
// delay fields and the acTL field are read, every read bounded by the module's checked
// readers; nothing is decompressed or decoded in this process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct FileFacts {
    std::vector<double> end_times;     // frame i shows until end_times[i] in the first play
    std::optional<uint32_t> num_plays; // the first acTL's num_plays (0 = for ever)
};

// Throws Failure(SOFTWARE) when the module code refuses a file the sampler accepted.
FileFacts read_file_facts(const std::vector<uint8_t>& image, const std::string& file);
