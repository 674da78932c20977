#!/usr/bin/env bash
# Builds and runs every test:
#   1. the sanitizer build (clang, ASan + UBSan, no recovery; confinement off, dynamic): unit
#      and end-to-end tests;
#   2. the fuzz smoke run (each target 20 s from its seed corpus, regressions replayed);
#   3. the release build as users build it (confined, static): unit and end-to-end tests and a
#      slice of the differential corpus against zlib; then what users install (a scratch-prefix
#      install and the Debian package, their programs run, the man pages rendered); then the
#      other platforms (scripts/test-platforms.sh): the Windows x64 executable under Wine and
#      the Linux AArch64 one under qemu-user (confinement off), the end-to-end suite on all
#      three and their responses compared byte for byte, the unit tests on AArch64;
#   4. a smoke run of the whole-process benchmark on its tiny corpus (bench/run-all.sh --quick);
#   5. the valgrind build (release, confinement off): the suite under valgrind's memcheck.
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
  bash scripts/install-check.sh build
  bash scripts/test-platforms.sh build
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

# One run on the tiny corpus keeps the benchmark scripts working; no figure is judged here.
bash bench/run-all.sh --quick >/dev/null

cmake -S . -B build-valgrind -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPNG_WERROR=ON -DAPNG_CONFINE=OFF \
  -DAPNG_BENCH=OFF >/dev/null
cmake --build build-valgrind
configuration build-valgrind "valgrind build"
ctest --test-dir build-valgrind --output-on-failure -j "$jobs" -L valgrind
