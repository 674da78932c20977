// Seeds for the fuzz targets from what the tests build. When APNG_SEED_DIR names a folder,
// every request a test runs (through the sampler or the module's main flow) and every zlib
// stream it decodes is also written there, once each, named by a hash of its bytes:
//   $APNG_SEED_DIR/request/<hash>   a whole request, as fuzz_request reads it
//   $APNG_SEED_DIR/inflate/<hash>   the expected size (3 bytes, big-endian) and the stream, as
//                                   fuzz_inflate reads it
// scripts/fuzz-seeds.sh runs the suites this way and sorts the files into the targets' seed
// folders. Unset (always, in CI), nothing is written and nothing else changes.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Inputs above this are left out: the long runs' -max_len, past which libFuzzer would only
// read a cut-off copy.
constexpr size_t SEED_EXPORT_MAX = 1 << 20;

inline void export_seed(const char* kind, const std::vector<uint8_t>& bytes) {
    const char* root = getenv("APNG_SEED_DIR");
    if (root == nullptr || *root == 0 || bytes.empty() || bytes.size() > SEED_EXPORT_MAX) return;
    const std::string dir = std::string(root) + "/" + kind;
    mkdir(root, 0755);
    mkdir(dir.c_str(), 0755);
    uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a
    for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001B3ull;
    char name[32];
    snprintf(name, sizeof name, "/%016llx", static_cast<unsigned long long>(hash));
    const std::string path = dir + name;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return;  // written by an earlier test
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// A zlib stream with the size a test expects it to inflate to, in fuzz_inflate's form (which
// takes the size modulo 2^20: larger outputs are left out).
inline void export_inflate_seed(const std::vector<uint8_t>& stream, int64_t expected_size) {
    if (expected_size < 0 || expected_size >= (int64_t{1} << 20) || getenv("APNG_SEED_DIR") == nullptr) return;
    std::vector<uint8_t> input = {static_cast<uint8_t>(expected_size >> 16), static_cast<uint8_t>(expected_size >> 8),
                                  static_cast<uint8_t>(expected_size)};
    input.insert(input.end(), stream.begin(), stream.end());
    export_seed("inflate", input);
}
