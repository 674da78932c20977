// The cases of inproc_bench, one function each: the arguments after the case's name in, its
// tables out; 0, or 2 when the arguments do not fit the case. Each file *_cases.cpp holds the
// cases of one part of the module.
#pragma once

#include "bench/bench_table.h"

using BenchCase = int (*)(const bench::Args& args, bench::Report& report);

// inflate_cases.cpp
int inflate_case(const bench::Args& args, bench::Report& report);
int adler32_case(const bench::Args& args, bench::Report& report);
int floods_case(const bench::Args& args, bench::Report& report);
int inflate_files_case(const bench::Args& args, bench::Report& report);
int inflate_order_case(const bench::Args& args, bench::Report& report);
int inflate_once_case(const bench::Args& args, bench::Report& report);
// crc_cases.cpp, pixel_cases.cpp, module_cases.cpp
int crc_case(const bench::Args& args, bench::Report& report);
int pixels_case(const bench::Args& args, bench::Report& report);
int module_case(const bench::Args& args, bench::Report& report);
