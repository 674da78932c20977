#!/usr/bin/env bash
# Builds and runs every test, one line a stage, and ends with one line "N passed, M failed"
# over all of them (ctest's own count of each build's tests; a stage without a count of its
# own, and a build that fails, count as one). Every stage runs even when one before it failed;
# the exit status is non-zero when anything failed.
#   1. the packages the build and the tests need (scripts/install-deps.sh test);
#   2. the sanitizer build (clang, ASan + UBSan, no recovery; confinement off, dynamic): unit,
#      end-to-end and companion tests;
#   3. the fuzz smoke run (each target 20 s from its seed corpus, regressions replayed);
#   4. the release build as users build it (confined, static): unit, end-to-end and companion
#      tests, the README's commands, and a slice of the differential corpus against zlib;
#   5. what users install: a scratch-prefix install and the Debian package, their programs run,
#      the man pages rendered (scripts/install-check.sh);
#   6. the other platforms (scripts/test-platforms.sh): the Windows x64 executable under Wine
#      and the Linux AArch64 one under qemu-user (confinement off), the end-to-end suite on all
#      three and their responses compared byte for byte, the unit tests on AArch64;
#   7. a smoke run of the whole-process benchmark on its tiny corpus (bench/run-all.sh --quick);
#   8. the valgrind build (release, confinement off): the suite under valgrind's memcheck.
# `scripts/test.sh release` runs steps 1 and 4 to 6 only, for a quick check.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/stages.sh
# The Python tests and tools write no bytecode into the source tree.
export PYTHONDONTWRITEBYTECODE=1
jobs=$(nproc)
only=${1:-all}
case "$only" in
  all) stage_total=8 ;;
  release) stage_total=4 ;;
  *) echo "usage: $0 [release]" >&2; exit 2 ;;
esac

# build PRESET FOLDER: configures and builds with CMakePresets.json's PRESET, whose folder is
# FOLDER, quietly (the log shown on failure).
build() {
  local preset=$1 dir=$2
  quietly "$dir/test-logs/configure.log" cmake --preset "$preset" &&
    quietly "$dir/test-logs/build.log" cmake --build --preset "$preset" ||
    { failed_step "the build in $dir ($(stage_seconds))"; return 1; }
}

stage "packages: what the build and the tests need, installed when missing (scripts/install-deps.sh test)"
bash scripts/install-deps.sh test </dev/null || failed_step "scripts/install-deps.sh test"

if [ "$only" = all ]; then
  stage "sanitizer build in build-asan (clang, ASan + UBSan, confinement off): unit, end-to-end and companion tests, ctest's count"
  build asan build-asan && ctest_counted build-asan -j "$jobs"

  stage "fuzz smoke in build-fuzz: each target 20 s from its seed corpus, regressions replayed; pass or fail, counted as one"
  counted bash scripts/fuzz-smoke.sh 20
fi

stage "release build in build (confined, static, as users build it): unit, end-to-end and companion tests, the README's commands, ctest's count"
release_built=0
build release build && release_built=1 && ctest_counted build -j "$jobs" -LE valgrind

stage "install check: a scratch-prefix install and the Debian package, their programs run, the man pages rendered; pass or fail, counted as one"
if [ "$release_built" = 1 ]; then counted bash scripts/install-check.sh build; else failed_step "not run: the release build failed"; fi

stage "other platforms: Windows x64 under Wine, Linux AArch64 under qemu-user, responses compared byte for byte; pass or fail, counted as one"
if [ "$release_built" = 1 ]; then counted bash scripts/test-platforms.sh build; else failed_step "not run: the release build failed"; fi

if [ "$only" = all ]; then
  # One run on the tiny corpus keeps the benchmark scripts working; no figure is judged here.
  stage "benchmark smoke run: bench/run-all.sh --quick on its tiny corpus, no figure judged; pass or fail, counted as one"
  if [ "$release_built" = 1 ]; then
    counted quietly build/test-logs/bench-quick.log bash bench/run-all.sh --quick
  else
    failed_step "not run: the release build failed"
  fi

  stage "valgrind build in build-valgrind (release, confinement off): the suite under memcheck, ctest's count"
  build valgrind build-valgrind && ctest_counted build-valgrind -j "$jobs" -L valgrind
fi

summary
