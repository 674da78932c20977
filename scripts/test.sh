#!/usr/bin/env bash
# Builds and runs every test:
#   1. the sanitizer build (clang, ASan + UBSan, no recovery; confinement off, dynamic): unit
#      and end-to-end tests;
#   2. the fuzz smoke run (each target 20 s from its seed corpus, regressions replayed);
#   3. the release build as users build it (confined, static): unit and end-to-end tests and a
#      slice of the differential corpus against zlib;
#   4. the valgrind build (release, confinement off): the suite under valgrind's memcheck.
# `scripts/test.sh release` runs step 3 only, for a quick check.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
# Says which configuration the tests that follow ran in, from the build's own cache.
configuration() {
  local dir=$1 what=$2
  echo "== $what: $(grep -E '^APNG_(CONFINE|STATIC|SANITIZE):' "$dir/CMakeCache.txt" | sed 's/:BOOL//' | tr '\n' ' ')"
}
release() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPNG_WERROR=ON -DAPNG_CONFINE=ON >/dev/null
  cmake --build build
  configuration build "release build"
  ctest --test-dir build --output-on-failure -j "$jobs" -LE valgrind
}
if [ "${1:-all}" = "release" ]; then
  release
  exit 0
fi

CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DAPNG_SANITIZE=ON -DAPNG_CONFINE=OFF -DAPNG_BENCH=OFF -DAPNG_WERROR=ON >/dev/null
cmake --build build-asan
configuration build-asan "sanitizer build"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

bash scripts/fuzz-smoke.sh 20

release

cmake -S . -B build-valgrind -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPNG_WERROR=ON -DAPNG_CONFINE=OFF \
  -DAPNG_BENCH=OFF >/dev/null
cmake --build build-valgrind
configuration build-valgrind "valgrind build"
ctest --test-dir build-valgrind --output-on-failure -j "$jobs" -L valgrind
