#!/usr/bin/env bash
# Builds and runs every test:
#   1. the sanitizer build (clang, ASan + UBSan, no recovery): unit and end-to-end tests;
#   2. the fuzz smoke run (each target 20 s from its seed corpus, regressions replayed);
#   3. the release build: a smoke run of the whole-process benchmark (bench/run-all.sh --quick),
#      unit and end-to-end tests, the same under valgrind, and a slice of the differential
#      corpus against zlib.
# `scripts/test.sh release` runs step 3 without valgrind only, for a quick check.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
if [ "${1:-all}" = "release" ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPNG_WERROR=ON >/dev/null
  cmake --build build
  ctest --test-dir build --output-on-failure -j "$jobs" -LE valgrind
  exit 0
fi

CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DAPNG_SANITIZE=ON -DAPNG_BENCH=OFF -DAPNG_WERROR=ON >/dev/null
cmake --build build-asan
ctest --test-dir build-asan --output-on-failure -j "$jobs"

bash scripts/fuzz-smoke.sh 20

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPNG_WERROR=ON >/dev/null
cmake --build build
# The whole-process benchmark on its tiny corpus, one run: keeps the scripts working. No figure
# is judged here.
bash bench/run-all.sh --quick >/dev/null
ctest --test-dir build --output-on-failure -j "$jobs"
