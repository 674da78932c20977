// The in-process benchmarks, one program with named cases. Each case times its forms in this
// process (the fastest of R rounds, the forms taking turns, unless the case says otherwise) and
// gives Markdown tables:
//   inproc_bench                               lists the cases
//   inproc_bench CASE [ARGS...]                prints CASE's tables
//   inproc_bench --record DIR CASE [ARGS...]   also writes them to DIR/DATE-CASE.md, headed by the
//                                              command, the date, the processor and the commit
//                                              named by $APNG_BENCH_COMMIT
// The cost of confining a new process is not a case: a child's life from fork to reap grows with
// its parent's size, so confine_cost forks its children from a program of its own.
#include <cstdio>
#include <cstring>

#include "bench/inproc_cases.h"

namespace {

struct Case {
    const char* name;
    const char* arguments;
    const char* what;
    BenchCase run;
};

const Case CASES[] = {
    {"inflate", "[R]", "this decoder (its path and the baseline), the reference, zlib, libdeflate and ISA-L on fixed 2048 x 2048 streams",
     inflate_case},
    {"adler32", "[R]", "the Adler-32 forms beside zlib's adler32", adler32_case},
    {"floods", "[R]", "floods of tiny dynamic blocks (16 MiB) beside a normal large request's decoding and the peers", floods_case},
    {"inflate-files", "R F.apng...", "each file's own frame streams beside libdeflate and ISA-L, in the same memory and their own",
     inflate_files_case},
    {"inflate-order", "[R]", "literals and matches in a learnable and in random order, beside libdeflate",
     inflate_order_case},
    {"inflate-once", "ours|libdeflate F.apng", "a file's streams decoded once by one decoder (to count under cachegrind)",
     inflate_once_case},
    {"crc", "[R]", "chunk CRC-32: the table and folding forms, the byte loop they replaced, zlib's crc32", crc_case},
    {"pixels", "[R]", "OVER blending and unfiltering on every instruction-set path this processor has", pixels_case},
    {"module", "[R]", "the module's decoder beside zlib, and a whole four-frame request", module_case},
};

int usage() {
    std::fprintf(stderr, "usage: inproc_bench [--record DIR] CASE [ARGS...]\n\ncases:\n");
    for (const Case& c : CASES) std::fprintf(stderr, "  %-14s %-22s %s\n", c.name, c.arguments, c.what);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int at = 1;
    const char* record = nullptr;
    if (at + 1 < argc && std::strcmp(argv[at], "--record") == 0) {
        record = argv[at + 1];
        at += 2;
    }
    if (at >= argc) return usage();
    const Case* chosen = nullptr;
    for (const Case& c : CASES)
        if (std::strcmp(c.name, argv[at]) == 0) chosen = &c;
    if (chosen == nullptr) return usage();
    const bench::Args args(argv + at + 1, argv + argc);
    bench::Report report;
    if (chosen->run(args, report) != 0) return usage();

    return bench::publish(report, record, chosen->name, chosen->what, "inproc_bench", argc - at, argv + at);
}
