#!/usr/bin/env bash
# Installs the Debian packages that are missing, for one of two uses:
#   install-deps.sh example   what building the sampler, its engine and the companion (with the
#                             tests off) and running them on the bundled example need;
#   install-deps.sh test      that, and what the tests, the other platforms and the benchmark's
#                             smoke run add (the default).
# It says in one line what it installs; apt's own output is shown only when apt fails.
set -euo pipefail
use=${1:-test}
# The build: compilers and tools, the libraries the companion links (and the font of a sheet's
# labels), and the kernel's headers that the sampler's confinement and start-up code include.
build_packages=(cmake ninja-build g++ binutils linux-libc-dev zlib1g-dev libpng-dev libcli11-dev
                libstb-dev libfreetype-dev fonts-dejavu-core)
test_packages=(clang libclang-rt-14-dev libgtest-dev libdeflate-dev libisal-dev valgrind
          # the stopped and traced runs of the end-to-end tests; the man pages, the Debian
          # package and the Python tests
          strace pandoc man-db dpkg-dev python3 python3-pytest python3-pil python3-numpy python3-setuptools
          # the Python client's Dask runner (apng_sampler.batch) and its tests
          python3-distributed
          # the Python client's install without the package index, which its test runs as written
          python3-venv python3-wheel
          # the Python client's HTTP service (apng_sampler.serve) and its page's tests in a browser
          python3-aiohttp python3-prometheus-client chromium chromium-driver python3-selenium
          # the other platforms: Windows x64 under Wine, Linux AArch64 under qemu-user
          g++-mingw-w64-x86-64 wine64 qemu-user g++-aarch64-linux-gnu googletest
          # the whole-process benchmark (bench/run-all.sh): peers and corpus encoders
          ffmpeg apngasm)
case "$use" in
  example) packages=("${build_packages[@]}"); purpose="the build" ;;
  test) packages=("${build_packages[@]}" "${test_packages[@]}"); purpose="the build and the tests" ;;
  *) echo "usage: $0 [example|test]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -gt 0 ] || exit 0
noun=packages
[ ${#missing[@]} -eq 1 ] && noun=package
echo "installing ${#missing[@]} $noun for $purpose (with what they depend on): ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { $SUDO apt-get update -qq && $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"; } \
     </dev/null >"$log" 2>&1; then
  cat "$log" >&2
  echo "install-deps.sh: apt-get could not install: ${missing[*]}" >&2
  exit 1
fi
