#!/usr/bin/env bash
# The sampler on its three platforms: Linux x86-64 natively, Windows x64 under Wine, Linux
# AArch64 under qemu-user.
#   scripts/test-platforms.sh [host-build]     (default: build, which must be built already)
# The folders it writes, beside the checkout unless named in the environment:
#   APNG_AARCH64_BUILD (build-aarch64), APNG_WINDOWS_BUILD (build-windows),
#   APNG_AARCH64_SYSROOT (build-aarch64-sysroot), APNG_PLATFORM_RECORDS (build-platform-responses).
# 1. Builds the AArch64 executables (preset aarch64) and the Windows ones (preset windows) from
#    the same sources; the Windows build fails unless its imports are KERNEL32.dll's five
#    functions and its stack is 2 MiB reserved and committed.
# 2. Runs the module's unit tests and the runner's floating-point tests on AArch64 under qemu,
#    and the Windows broken-pipe test under Wine.
# 3. Runs the end-to-end suite against each platform's executables, recording every response.
# 4. Compares the recorded responses byte for byte across the platforms.
set -euo pipefail
cd "$(dirname "$0")/.."
host=$(realpath "${1:-build}")
root=$PWD
jobs=$(nproc)
[ -x "$host/tests/e2e_tests" ] && [ -x "$host/image_builder" ] ||
  { echo "build the host folder $host first"; exit 1; }

# Each platform's build folder and the records of its responses.
aarch64_build=$(realpath -m "${APNG_AARCH64_BUILD:-$root/build-aarch64}")
windows_build=$(realpath -m "${APNG_WINDOWS_BUILD:-$root/build-windows}")
records=$(realpath -m "${APNG_PLATFORM_RECORDS:-$root/build-platform-responses}")

# zlib for the AArch64 unit tests (a test oracle and fixture compressor only): Debian's arm64
# package, unpacked into a build folder; nothing on the machine is installed or changed.
sysroot=$(realpath -m "${APNG_AARCH64_SYSROOT:-$root/build-aarch64-sysroot}")
if [ ! -f "$sysroot/usr/lib/aarch64-linux-gnu/libz.a" ]; then
  apt_dir=$(dirname "$sysroot")/build-aarch64-apt
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$sysroot"
  apt_options=(-qq -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
               -o Dir::State::status=/dev/null -o APT::Architecture=arm64
               -o APT::Architectures::=arm64 -o APT::Sandbox::User=root)
  apt-get "${apt_options[@]}" update
  (cd "$apt_dir" && apt-get "${apt_options[@]}" download zlib1g:arm64 zlib1g-dev:arm64)
  for deb in "$apt_dir"/*.deb; do dpkg-deb -x "$deb" "$sysroot"; done
fi

# Confinement: the AArch64 executables run under an emulator, which cannot run under the
# seccomp filter, so that build leaves it out (APNG_CONFINE=OFF); the suite's confinement
# tests skip themselves there and under Wine.
echo "platforms: linux-x86_64 (native), windows-x86_64 (wine), linux-aarch64 (qemu-user, confinement off)"
# The aarch64 and windows presets, in their folders, around the host build named here.
cmake --preset aarch64 -B "$aarch64_build" -DAPNG_IMAGE_BUILDER="$host/image_builder" \
  -DAPNG_AARCH64_SYSROOT="$sysroot" >/dev/null
cmake --preset windows -B "$windows_build" -DAPNG_HOST_BUILD="$host" >/dev/null
# build_quietly FOLDER: the build's output in its folder, shown when it fails. (The build
# presets of these two build everything, as this does.)
build_quietly() {
  cmake --build "$1" -j "$jobs" >"$1/build.log" 2>&1 ||
    { tail -n 150 "$1/build.log"; echo "the build in $1 failed (the whole output: $1/build.log)"; exit 1; }
}
build_quietly "$aarch64_build"
build_quietly "$windows_build"
echo "AArch64 build: $(grep -E '^APNG_(CONFINE|STATIC):' "$aarch64_build/CMakeCache.txt" | sed 's/:BOOL//' | tr '\n' ' ')"
echo "Windows build: no confinement (no seccomp on Windows), no C runtime"

# Wine, headless and quiet, with its prefix in the build folder and one server kept alive
# for the whole run.
export WINEPREFIX=$windows_build/wineprefix WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=" WINESERVER=/usr/lib/wine/wineserver64
wine=/usr/lib/wine/wine64
"$WINESERVER" -p 2>/dev/null || true  # already running for this prefix: keep that one
trap '"$WINESERVER" -k 2>/dev/null || true' EXIT
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot -i </dev/null >/dev/null 2>&1
fi

rm -rf "$records"
mkdir -p "$records/linux-x86_64" "$records/windows-x86_64" "$records/linux-aarch64"
logs=$(mktemp -d)
names=()
pids=()
# start NAME command...: runs a job in the background, its output in $logs/NAME.log.
start() {
  local name=$1
  shift
  "$@" >"$logs/$name.log" 2>&1 &
  names+=("$name")
  pids+=($!)
}

# The module's unit tests on AArch64, in shards, and the runner's floating-point tests.
shards=$(( jobs > 8 ? 8 : jobs ))
for ((i = 0; i < shards; i++)); do
  start "unit-aarch64-$i" env GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i \
    qemu-aarch64 "$aarch64_build/tests/unit_tests" --gtest_brief=1
done
start fp-aarch64 qemu-aarch64 "$aarch64_build/tests/runner_fp_tests" --gtest_brief=1
start image-symbols-aarch64 ctest --test-dir "$aarch64_build" -R module_image_holds_no_test_only_code --output-on-failure

# ERROR_BROKEN_PIPE as the end of input, seen only through a Windows pipe.
start broken-pipe-windows bash -c "cd '$windows_build' && '$wine' broken_pipe_test.exe apng-sampler-probe.exe"

# The end-to-end suite, once per platform.
start e2e-linux-x86_64 env APNG_TEST_RECORD_DIR="$records/linux-x86_64" \
  "$host/tests/e2e_tests" --gtest_brief=1
start e2e-windows-x86_64 env APNG_TEST_PLATFORM=windows-x86_64 APNG_TEST_LAUNCHER="$wine" \
  APNG_TEST_SAMPLER="$windows_build/apng-sampler.exe" \
  APNG_TEST_PROBE="$windows_build/apng-sampler-probe.exe" \
  APNG_TEST_IMAGE="$host/module.img" APNG_TEST_RECORD_DIR="$records/windows-x86_64" \
  "$host/tests/e2e_tests" --gtest_brief=1
start e2e-linux-aarch64 env APNG_TEST_PLATFORM=linux-aarch64 APNG_TEST_LAUNCHER="$(command -v qemu-aarch64)" \
  APNG_TEST_SAMPLER="$aarch64_build/apng-sampler" \
  APNG_TEST_PROBE="$aarch64_build/tests/apng-sampler-probe" \
  APNG_TEST_IMAGE="$aarch64_build/module.img" APNG_TEST_RECORD_DIR="$records/linux-aarch64" \
  "$host/tests/e2e_tests" --gtest_brief=1

failed=0
for k in "${!pids[@]}"; do
  log=$logs/${names[$k]}.log
  if wait "${pids[$k]}"; then
    echo "${names[$k]}: $(grep -E '^\[  PASSED  \]|passed' "$log" | tail -n 1)"
  else
    echo "--- ${names[$k]} failed:"; cat "$log"; failed=1
  fi
done
rm -rf "$logs"
[ "$failed" -eq 0 ] || { echo "platform tests failed"; exit 1; }

bash scripts/compare-responses.sh "$records/linux-x86_64" "$records/windows-x86_64" "$records/linux-aarch64"
