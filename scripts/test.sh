#!/usr/bin/env bash
# Builds and runs every test:
#   1. the sanitizer build (clang, ASan + UBSan, no recovery): unit and end-to-end tests;
#   2. the fuzz smoke run (each target 20 s from its seed corpus, regressions replayed);
#   3. the release build: unit and end-to-end tests, the same under valgrind, and a slice of
#      the differential corpus against zlib;
#   4. the other platforms (scripts/test-platforms.sh): the Windows x64 executable under Wine
#      and the Linux AArch64 one under qemu-user, the end-to-end suite on all three and their
#      responses compared byte for byte, the unit tests on AArch64.
# `scripts/test.sh release` runs steps 3 (without valgrind) and 4, for a quick check.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
if [ "${1:-all}" = "release" ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPNG_WERROR=ON >/dev/null
  cmake --build build
  ctest --test-dir build --output-on-failure -j "$jobs" -LE valgrind
  bash scripts/test-platforms.sh build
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

bash scripts/test-platforms.sh build
