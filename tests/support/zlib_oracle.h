// zlib as a test oracle: compressing with chosen settings, and its verdict on a stream.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace zlib_oracle {

using Bytes = std::vector<uint8_t>;

inline Bytes deflate(const Bytes& in, int level, int strategy = Z_DEFAULT_STRATEGY, int window_bits = 15,
                     int mem_level = 8) {
    z_stream s{};
    deflateInit2(&s, level, Z_DEFLATED, window_bits, mem_level, strategy);
    Bytes out(deflateBound(&s, static_cast<uLong>(in.size())) + 64);
    s.next_in = const_cast<Bytef*>(in.data());
    s.avail_in = static_cast<uInt>(in.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    ::deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

struct Verdict {
    bool accepted = false;
    Bytes output;
    const char* message = nullptr;
};

// window_bits 15 for a zlib stream, -15 for raw DEFLATE. Accepted only when the stream ends
// exactly at the end of the data; at most max_out bytes are produced.
inline Verdict inflate(const uint8_t* data, size_t size, size_t max_out, int window_bits = 15) {
    Verdict v;
    z_stream s{};
    if (inflateInit2(&s, window_bits) != Z_OK) return v;
    // One scratch area, grown but never zeroed again: the verdicts of a long run would
    // otherwise spend their time clearing fresh pages.
    static Bytes scratch;
    if (scratch.size() < max_out) scratch.resize(max_out);
    s.next_in = const_cast<Bytef*>(data);
    s.avail_in = static_cast<uInt>(size);
    s.next_out = scratch.data();
    s.avail_out = static_cast<uInt>(max_out);
    const int rc = ::inflate(&s, Z_FINISH);
    v.accepted = rc == Z_STREAM_END && s.avail_in == 0;
    v.message = s.msg;
    v.output.assign(scratch.data(), scratch.data() + s.total_out);
    inflateEnd(&s);
    return v;
}
inline Verdict inflate(const Bytes& z, size_t max_out, int window_bits = 15) {
    return inflate(z.data(), z.size(), max_out, window_bits);
}

}  // namespace zlib_oracle
