/*
 * Copies bytes between a caller's buffer and a stream's region, in the direction is_write gives,
 * and advances the stream's position only after every check has passed.
 */
#include "runner/host_streams.h"

#include <string.h>

int64_t host_stream_transfer(HostStream& stream, int64_t expected_fd, bool is_write, int64_t fd,
                             uint8_t* buf, int64_t buflen, int64_t off, int64_t n) {
    // Range of the module area first, then the stream number, then the descriptor.
    const uint64_t ubuf = reinterpret_cast<uint64_t>(buf), ulen = static_cast<uint64_t>(buflen);
    // A negative offset or count becomes at least 2^63 here, above any accepted length, so the
    // upper-bound tests reject it.
    const uint64_t uoff = static_cast<uint64_t>(off);
    uint64_t count = static_cast<uint64_t>(n);
    if (buflen < 0) return -HOST_EINVAL;
    if (ubuf + ulen < ubuf) return -HOST_EINVAL;
    if (uoff > ulen) return -HOST_EINVAL;
    // Subtracting cannot wrap, since uoff <= ulen holds by now; uoff + count could. With buflen 16
    // and off 10, n may be at most 6.
    if (count > ulen - uoff) return -HOST_EINVAL;
    if (fd != expected_fd) return -HOST_EBADF;

    const uint64_t ubase = reinterpret_cast<uint64_t>(stream.base);
    const uint64_t usize = static_cast<uint64_t>(stream.size);
    const uint64_t upos = static_cast<uint64_t>(stream.pos);
    if (stream.size < 0) return -HOST_EINVAL;
    if (ubase + usize < ubase) return -HOST_EINVAL;
    if (upos > usize) return -HOST_EINVAL;
    const uint64_t room = usize - upos;

    if (is_write) {
        if (count > room) return -HOST_ENOSPC;
        if (count != 0) memcpy(stream.base + upos, buf + uoff, count);
    } else {
        // With the region used up, room is 0 and the read returns 0.
        if (count > room) count = room;
        if (count != 0) memcpy(buf + uoff, stream.base + upos, count);
    }
    // Stream regions and module areas never overlap, so a forward copy is exact.
    stream.pos = static_cast<int64_t>(upos + count);
    return static_cast<int64_t>(count);
}
