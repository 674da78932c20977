// apng-request <file.png> <time-seconds> [loop-limit]
// Writes a sampler request for the file to standard output.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {
// Appends v least significant byte first whatever the host's byte order, so 0x01020304 becomes 04
// 03 02 01.
void put_u32(std::vector<uint8_t>& b, uint32_t v) {
    for (int s = 0; s < 32; s += 8) b.push_back(static_cast<uint8_t>(v >> s));
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: %s file.png time-seconds [loop-limit]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    char* end = nullptr;
    const double time = strtod(argv[2], &end);
    // strtod leaves end at the start if it parsed nothing and at the first unread character
    // otherwise, so "abc" and "1.5s" are both rejected.
    if (end == argv[2] || *end != '\0') {
        fprintf(stderr, "bad time: %s\n", argv[2]);
        return 2;
    }
    const unsigned long loop_limit = argc == 4 ? strtoul(argv[3], nullptr, 10) : 0;
    // Both values go into 32-bit fields, so this test has to come before the casts below, which
    // would drop the high bits.
    if (image.size() > 0xFFFFFFFFu || loop_limit > 0xFFFFFFFFu) {
        fprintf(stderr, "file or loop limit too large\n");
        return 2;
    }

    // Tag at 0, three 32-bit fields at 4, 8 and 12, the image from 16, then 8 bytes of time: a
    // 100-byte image gives 124 bytes.
    std::vector<uint8_t> request = {'K', 'A', 'T', '1'};
    put_u32(request, static_cast<uint32_t>(image.size()));
    put_u32(request, static_cast<uint32_t>(loop_limit));
    put_u32(request, 1);
    request.insert(request.end(), image.begin(), image.end());
    uint8_t t[8];
    memcpy(t, &time, 8);
    request.insert(request.end(), t, t + 8);
    return fwrite(request.data(), 1, request.size(), stdout) == request.size() ? 0 : 1;
}
