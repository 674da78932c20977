// The chunk CRC-32 case of inproc_bench: each form of check_chunk_crc, the byte-at-a-time loop
// it replaced, and zlib's crc32 over the same bytes, taking turns in every round.
//   crc [R]   an 8 KiB chunk (a common encoder's IDAT size), 64 KiB and 1 MiB; R rounds
#include <zlib.h>

#include <cstdlib>
#include <random>

#include "bench/inproc_cases.h"
#include "png/png_header.h"
#include "tests/support/module_harness.h"

namespace {

struct CrcInput {
    ModuleHarness h;
    int64_t n;
    explicit CrcInput(int64_t length) : n(length) {
        std::mt19937 rng(1);
        for (int64_t i = 0; i < n; ++i) h.block().image_bytes[i] = static_cast<uint8_t>(rng());
        build_crc_table(h.ctx());
        const uLong crc = crc32(0, h.block().image_bytes, static_cast<uInt>(n));
        for (int k = 0; k < 4; ++k) h.block().image_bytes[n + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
    }
};

// The loop check_chunk_crc ran before the faster forms: every byte and table entry through the
// checked reads.
int64_t crc_byte_at_a_time(Ctx& c, int64_t start, int64_t end) {
    uint64_t r = 0xFFFFFFFFu;
    for (int64_t i = start; i < end; ++i) {
        const uint64_t byte = c.to_unsigned(c.get8(c.cb.image_bytes, i));
        const int64_t index = c.to_signed((r ^ byte) & 0xFF);
        r = c.shr(r, 8) ^ c.to_unsigned(c.at(c.cb.crc_table, index));
    }
    r ^= 0xFFFFFFFFu;
    return c.to_signed(r) == read_u32_be(c, end) ? 0 : 64;
}

[[noreturn]] void mismatch(const char* form) {
    std::fprintf(stderr, "crc: %s does not match the chunk's CRC\n", form);
    std::exit(1);
}

}  // namespace

int crc_case(const bench::Args& args, bench::Report& report) {
    const int rounds = bench::count_arg(args, 0, 9);
    const bool folding = (detect_cpu_features() & (CPU_SSE2 | CPU_PCLMUL)) == (CPU_SSE2 | CPU_PCLMUL);
    std::vector<std::string> columns = {"chunk", "byte at a time (the loop replaced)", "table (slicing by 8)"};
    if (folding) columns.push_back("carry-less-multiply folding");
    columns.push_back("zlib crc32");
    bench::Table& table =
        report.table("Chunk CRC-32 (GB/s, best of " + std::to_string(rounds) + " rounds, the forms taking turns)", columns);
    for (const int64_t n : {int64_t{8192}, int64_t{65536}, int64_t{1} << 20}) {
        CrcInput in(n);
        Ctx& c = in.h.ctx();
        // Each run checks the chunk as often as makes 4 MiB, so that the clock does not weigh.
        const int64_t calls = std::max<int64_t>(1, (int64_t{4} << 20) / n);
        const auto form = [&](int64_t features, const char* name) {
            return [&c, &in, calls, features, name] {
                choose_kernels(c, features);
                for (int64_t k = 0; k < calls; ++k)
                    if (check_chunk_crc(c, 0, in.n) != 0) mismatch(name);
            };
        };
        std::vector<std::function<void()>> runs = {[&] {
                                                       for (int64_t k = 0; k < calls; ++k)
                                                           if (crc_byte_at_a_time(c, 0, in.n) != 0) mismatch("the byte loop");
                                                   },
                                                   form(CPU_PORTABLE, "the table form")};
        if (folding) runs.push_back(form(CPU_SSE2 | CPU_PCLMUL, "the folding form"));
        uLong sink = 0;
        runs.push_back([&] {
            for (int64_t k = 0; k < calls; ++k) sink += crc32(0, in.h.block().image_bytes, static_cast<uInt>(in.n));
        });
        const std::vector<double> t = bench::best_interleaved(rounds, runs);
        std::vector<std::string> row = {n < (1 << 20) ? std::to_string(n / 1024) + " KiB" : "1 MiB"};
        for (const double seconds : t) row.push_back(bench::fixed(static_cast<double>(n * calls) / seconds / 1e9, 2));
        table.row(row);
        if (sink == 1) std::printf(" ");
    }
    return 0;
}
