// This tree's decoder against another commit's, in one process, taking turns stream by stream
// with libdeflate: a change to the decoder is timed against the commit it changes with the
// machine's drift shared by both, which whole runs taken in turn do not share.
//   ab_inflate R F.apng...   (built by bench/ab-inflate.sh, which links the other commit's
//                             module host library with its symbols renamed)
// For each file: the median over R rounds of (this tree's time) / (the other commit's time) for
// all of the file's streams, its smallest and largest round, and both against libdeflate in the
// same memory. Every stream's output must be the same bytes from both decoders.
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/apng_streams.h"
#include "checked/cpu_features.h"
#include "tests/support/inflate_harness.h"

// The other commit's decoder: the same function, its symbol renamed with the prefix "ab_" (the
// Itanium C++ name of inflate_zlib_stream(Ctx&, long, long)).
int64_t other_inflate_zlib_stream(Ctx& c, int64_t compressed_length, int64_t expected_size) asm(
    "ab__Z19inflate_zlib_streamR3Ctxll");

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: ab_inflate ROUNDS FILE.apng...\n");
        return 2;
    }
    const int rounds = std::max(1, atoi(argv[1]));
    ModuleHarness h;
    const int64_t sets = detect_cpu_features();
    libdeflate_decompressor* ld = libdeflate_alloc_decompressor();
    std::printf("## This tree's decoder against the other commit's, stream by stream (median of %d rounds)\n\n", rounds);
    std::printf("| file | streams | this ÷ other (time) | lowest round | highest round | libdeflate ÷ this | libdeflate ÷ other |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (int fi = 2; fi < argc; ++fi) {
        const std::vector<FileStream> streams = file_streams(argv[fi]);
        std::vector<double> this_over_other, ld_over_this, ld_over_other;
        Bytes expected;
        for (int r = 0; r < rounds; ++r) {
            double t[3] = {0, 0, 0};
            for (size_t si = 0; si < streams.size(); ++si) {
                const FileStream& s = streams[si];
                // A short stream of little output is decoded many times a turn, so that the
                // clock's cost does not weigh; a flood of tiny blocks is long for its output.
                const int repeats = std::max(s.n, s.z.size()) < 65536 ? 2000 : 1;
                for (int k = 0; k < 3; ++k) {
                    const int who = static_cast<int>((k + r + si) % 3);  // the order turns too
                    choose_kernels(h.ctx(), sets);
                    const auto start = Clock::now();
                    for (int q = 0; q < repeats; ++q) {
                        std::memcpy(h.block().zlib_buffer, s.z.data(), s.z.size());
                        int64_t status = 0;
                        size_t got = s.n;
                        if (who == 0) status = inflate_zlib_stream(h.ctx(), static_cast<int64_t>(s.z.size()), static_cast<int64_t>(s.n));
                        else if (who == 1) status = other_inflate_zlib_stream(h.ctx(), static_cast<int64_t>(s.z.size()), static_cast<int64_t>(s.n));
                        else status = libdeflate_zlib_decompress(ld, h.block().zlib_buffer, s.z.size(), h.block().scanline_buffer, s.n, &got);
                        if (status != 0 || got != s.n) {
                            std::fprintf(stderr, "%s: stream %zu refused\n", argv[fi], si);
                            return 1;
                        }
                    }
                    t[who] += std::chrono::duration<double>(Clock::now() - start).count();
                    if (r == 0 && who != 2) {
                        // Both decoders must give the bytes the first of them gave.
                        const uint8_t* out = h.block().scanline_buffer;
                        if (expected.empty()) expected.assign(out, out + s.n);
                        else if (std::memcmp(expected.data(), out, s.n) != 0) {
                            std::fprintf(stderr, "%s: stream %zu decoded differently\n", argv[fi], si);
                            return 1;
                        }
                    }
                }
                expected.clear();
            }
            this_over_other.push_back(t[0] / t[1]);
            ld_over_this.push_back(t[2] / t[0]);
            ld_over_other.push_back(t[2] / t[1]);
        }
        const char* name = std::strrchr(argv[fi], '/') != nullptr ? std::strrchr(argv[fi], '/') + 1 : argv[fi];
        std::printf("| %s | %zu | %.3f | %.3f | %.3f | %.3f | %.3f |\n", name, streams.size(), median(this_over_other),
                    *std::min_element(this_over_other.begin(), this_over_other.end()),
                    *std::max_element(this_over_other.begin(), this_over_other.end()), median(ld_over_this),
                    median(ld_over_other));
    }
    libdeflate_free_decompressor(ld);
    return 0;
}
