// The zlib streams of an APNG file's frames, as the sampler inflates them: for the in-process
// inflate benchmarks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/deflate_writer.h"

[[noreturn]] inline void refuse_file(const char* path) {
    std::fprintf(stderr, "%s: not a file the benchmark reads\n", path);
    std::exit(1);
}

// One zlib stream of an APNG file: a frame's IDAT or fdAT data, and its scanline size.
struct FileStream {
    Bytes z;
    size_t n;
};

inline uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// Every frame's stream of the file (8-bit RGBA or RGB, grey or grey+alpha, no interlace: what the
// corpus holds); exits on anything else.
inline std::vector<FileStream> file_streams(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) refuse_file(path);
    Bytes file;
    uint8_t chunk[65536];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;) file.insert(file.end(), chunk, chunk + got);
    std::fclose(f);
    std::vector<FileStream> streams;
    size_t channels = 0, width = 0, height = 0, pos = 8;
    FileStream current{};
    bool open = false;
    const auto close = [&] {
        if (open) streams.push_back(current);
        current = {};
        open = false;
    };
    while (pos + 12 <= file.size()) {
        const uint32_t len = be32(&file[pos]);
        const std::string type(reinterpret_cast<const char*>(&file[pos + 4]), 4);
        const uint8_t* body = &file[pos + 8];
        if (pos + 12 + len > file.size()) refuse_file(path);
        if (type == "IHDR") {
            static const size_t channels_of[] = {1, 0, 3, 0, 2, 0, 4};
            if (body[8] != 8 || body[9] > 6 || channels_of[body[9]] == 0 || body[12] != 0) refuse_file(path);
            channels = channels_of[body[9]];
            width = be32(body), height = be32(body + 4);
        } else if (type == "fcTL") {
            close();
            width = be32(body + 4), height = be32(body + 8);
        } else if (type == "IDAT" || type == "fdAT") {
            const size_t skip = type == "fdAT" ? 4 : 0;
            current.z.insert(current.z.end(), body + skip, body + len);
            current.n = height * (1 + width * channels);
            open = true;
        }
        pos += 12 + len;
    }
    close();
    return streams;
}
