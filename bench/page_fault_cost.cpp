// What a first-touched page costs on this machine, for the sampler's static regions: touches
// every 4 KiB page of a zeroed 64 MiB static area once (as the sampler's regions are touched),
// then does the same in an anonymous mapping advised for transparent huge pages. Prints one
// line of key=value pairs: the fault count and time of each, and the time per fault.
#include <sys/mman.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace {

constexpr size_t AREA = 64u << 20, PAGE = 4096;
alignas(4096) uint8_t static_area[AREA];

long minor_faults() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt;
}

// Writes one byte a page; returns (faults, seconds).
std::pair<long, double> touch(volatile uint8_t* p) {
    const long before = minor_faults();
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < AREA; i += PAGE) p[i] = 1;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {minor_faults() - before, s};
}

}  // namespace

int main() {
    const auto [small_faults, small_s] = touch(static_area);
    // A 2 MiB-aligned mapping, so that whole huge pages fit in it.
    auto* raw = static_cast<uint8_t*>(mmap(nullptr, AREA + (2u << 20), PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (raw == MAP_FAILED) return 1;
    auto* huge = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + (2u << 20) - 1) & ~uintptr_t{(2u << 20) - 1});
    const bool advised = madvise(huge, AREA, MADV_HUGEPAGE) == 0;
    const auto [huge_faults, huge_s] = touch(huge);
    printf("pages=%zu small_faults=%ld small_ms=%.3f small_us_per_fault=%.3f huge_advised=%d huge_faults=%ld huge_ms=%.3f\n",
           AREA / PAGE, small_faults, small_s * 1e3, small_faults ? small_s * 1e6 / static_cast<double>(small_faults) : 0.0,
           advised ? 1 : 0, huge_faults, huge_s * 1e3);
    return 0;
}
