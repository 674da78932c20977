#!/usr/bin/env bash
# Builds and runs every test:
#   1. the sanitizer build (clang, ASan + UBSan, no recovery): unit and end-to-end tests;
#   2. the fuzz smoke run (each target 20 s from its seed corpus, regressions replayed);
#   3. the release build: unit and end-to-end tests, the same under valgrind, and a slice of
#      the differential corpus against zlib; then the install and Debian package check.
# `scripts/test.sh release` runs step 3 without valgrind only, for a quick check.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
if [ "${1:-all}" = "release" ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPNG_WERROR=ON >/dev/null
  cmake --build build
  ctest --test-dir build --output-on-failure -j "$jobs" -LE valgrind
  bash scripts/install-check.sh build
  exit 0
fi

CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DAPNG_SANITIZE=ON -DAPNG_BENCH=OFF -DAPNG_WERROR=ON >/dev/null
cmake --build build-asan
ctest --test-dir build-asan --output-on-failure -j "$jobs"

bash scripts/fuzz-smoke.sh 20

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPNG_WERROR=ON >/dev/null
cmake --build build
ctest --test-dir build --output-on-failure -j "$jobs"
# What users install: the scratch-prefix install and the Debian package, run from there.
bash scripts/install-check.sh build
