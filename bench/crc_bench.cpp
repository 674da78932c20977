// Chunk CRC-32 throughput: each form of check_chunk_crc, the byte-at-a-time loop it replaced,
// and zlib's crc32 over the same bytes in the same run.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>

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

void report(benchmark::State& state, int64_t n) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void BM_CrcByteAtATime(benchmark::State& state) {
    CrcInput in(state.range(0));
    for (auto _ : state)
        if (crc_byte_at_a_time(in.h.ctx(), 0, in.n) != 0) state.SkipWithError("mismatch");
    report(state, in.n);
}

void run_path(benchmark::State& state, int64_t features) {
    CrcInput in(state.range(0));
    if ((detect_cpu_features() & features) != features) {
        state.SkipWithError("not on this processor");
        return;
    }
    in.h.ctx().cpu_features = features;
    for (auto _ : state)
        if (check_chunk_crc(in.h.ctx(), 0, in.n) != 0) state.SkipWithError("mismatch");
    report(state, in.n);
}
void BM_CrcSliced(benchmark::State& state) { run_path(state, CPU_PORTABLE); }
void BM_CrcClmul(benchmark::State& state) { run_path(state, CPU_SSE2 | CPU_PCLMUL); }

void BM_CrcZlib(benchmark::State& state) {
    CrcInput in(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(crc32(0, in.h.block().image_bytes, static_cast<uInt>(in.n)));
    report(state, in.n);
}

}  // namespace

// An 8 KiB IDAT (a common encoder's size), 64 KiB, and a 1 MiB chunk.
BENCHMARK(BM_CrcByteAtATime)->Arg(8192)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_CrcSliced)->Arg(8192)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_CrcClmul)->Arg(8192)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_CrcZlib)->Arg(8192)->Arg(65536)->Arg(1 << 20);
BENCHMARK_MAIN();
