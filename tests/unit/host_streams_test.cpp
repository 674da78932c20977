// host_read / host_write: every test in its order, with the results -9, -22 and -28.
#include <gtest/gtest.h>

#include <cstring>

#include "runner/host_streams.h"

namespace {

// Checks host_stream_transfer with a table of single transfers and one test of where the bytes go.
// Each StreamCase sets up a module area, a stream descriptor and a request, and gives the result
// and the position afterwards. Rows with two faults pin the order of the tests: a bad module range
// gives -22 even with a wrong fd, and a wrong fd gives -9 even with a bad descriptor.
struct StreamCase {
    const char* name;
    bool is_write;
    int64_t fd;
    int64_t buflen;   // module area length (the area itself is 64 bytes)
    int64_t off, n;
    int64_t size, pos;  // stream descriptor (region of 64 bytes)
    int64_t result, pos_after;
    bool huge_buf = false;   // buf near the top of the address space
    bool huge_base = false;  // stream base near the top of the address space
};

TEST(HostStreams, EveryTestInOrder) {
    // Reads are cut short and writes are not: with 4 bytes left, a read of 8 returns 4, but a
    // write of 5 returns -28 and leaves pos at 6.
    const StreamCase cases[] = {
        {"read at end returns 0", false, 0, 64, 0, 8, 10, 10, 0, 10},
        {"read more than is left", false, 0, 64, 0, 8, 10, 6, 4, 10},
        {"read n = 0", false, 0, 64, 0, 0, 10, 0, 0, 0},
        {"write n = 0", true, 1, 64, 0, 0, 10, 0, 0, 0},
        {"write exactly the room", true, 1, 64, 0, 4, 10, 6, 4, 10},
        {"write one byte more than the room", true, 1, 64, 0, 5, 10, 6, -28, 6},
        {"off = buflen with n = 0", false, 0, 64, 64, 0, 10, 0, 0, 0},
        {"off = buflen + 1", false, 0, 64, 65, 0, 10, 0, -22, 0},
        {"n beyond the area", false, 0, 64, 60, 5, 10, 0, -22, 0},
        {"negative buflen", false, 0, -1, 0, 0, 10, 0, -22, 0},
        {"negative off is huge", false, 0, 64, -1, 0, 10, 0, -22, 0},
        {"negative n is huge", true, 1, 64, 0, -1, 10, 0, -22, 0},
        {"read with fd 1", false, 1, 64, 0, 1, 10, 0, -9, 0},
        {"write with fd 0", true, 0, 64, 0, 1, 10, 0, -9, 0},
        {"wrong fd and bad range gives -22", true, 0, 64, 65, 0, 10, 0, -22, 0},
        {"negative stream size", false, 0, 64, 0, 1, -1, 0, -22, 0},
        {"pos beyond size", false, 0, 64, 0, 1, 10, 11, -22, 11},
        {"negative pos is huge", true, 1, 64, 0, 1, 10, -1, -22, -1},
        {"buf + buflen carries", false, 0, 64, 0, 1, 10, 0, -22, 0, true},
        {"base + size carries", false, 0, 64, 0, 1, 10, 0, -22, 0, false, true},
        {"bad descriptor after a wrong fd gives -9", false, 1, 64, 0, 1, -1, 0, -9, 0},
    };
    for (const StreamCase& k : cases) {
        uint8_t area[64] = {};
        uint8_t region[64];
        for (int i = 0; i < 64; ++i) region[i] = static_cast<uint8_t>(100 + i);
        HostStream s{region, k.size, k.pos};
        // The base is 2^64 - 5, so adding the size of 10 wraps round to 5. The range must be
        // refused before the pointer is used.
        if (k.huge_base) s.base = reinterpret_cast<uint8_t*>(~uint64_t{0} - 4);
        // Likewise 2^64 - 11 plus a buflen of 64 wraps to 53.
        uint8_t* buf = k.huge_buf ? reinterpret_cast<uint8_t*>(~uint64_t{0} - 10) : area;
        const int64_t got =
            host_stream_transfer(s, k.is_write ? 1 : 0, k.is_write, k.fd, buf, k.buflen, k.off, k.n);
        EXPECT_EQ(got, k.result) << k.name;
        // In the failing rows pos_after equals pos, so an error must not move the stream.
        EXPECT_EQ(s.pos, k.pos_after) << k.name;
    }
}

TEST(HostStreams, BytesLandWhereAsked) {
    uint8_t region[16];
    for (int i = 0; i < 16; ++i) region[i] = static_cast<uint8_t>(i);
    HostStream in{region, 16, 3};
    uint8_t area[32] = {};
    // 20 bytes are asked for, but only 16 - 3 = 13 are left.
    ASSERT_EQ(host_stream_transfer(in, 0, false, 0, area, 32, 10, 20), 13);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(area[10 + i], 3 + i);
    EXPECT_EQ(area[9], 0);
    EXPECT_EQ(area[23], 0);

    uint8_t out_region[16] = {};
    HostStream out{out_region, 16, 2};
    // Writes out bytes that the read above placed in area, so it depends on that step.
    ASSERT_EQ(host_stream_transfer(out, 1, true, 1, area, 32, 10, 5), 5);
    EXPECT_EQ(0, std::memcmp(out_region + 2, area + 10, 5));
    EXPECT_EQ(out.pos, 7);
}

}  // namespace
