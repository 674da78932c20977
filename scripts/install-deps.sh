#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
set -euo pipefail
packages=(cmake ninja-build g++ clang libclang-rt-14-dev binutils libgtest-dev libbenchmark-dev
          zlib1g-dev libpng-dev libdeflate-dev valgrind linux-libc-dev
          # the stopped and traced runs of the end-to-end tests; the companion, its man pages,
          # the Debian package and the Python tests
          strace libcli11-dev pandoc man-db dpkg-dev python3 python3-pytest python3-pil python3-numpy python3-setuptools
          # the other platforms: Windows x64 under Wine, Linux AArch64 under qemu-user
          g++-mingw-w64-x86-64 wine64 qemu-user g++-aarch64-linux-gnu googletest
          # the whole-process benchmark (bench/run-all.sh): peers and corpus encoders
          ffmpeg apngasm)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi
