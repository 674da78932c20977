#!/usr/bin/env bash
# Installs what the build needs (only that: scripts/install-deps.sh example), builds in build/
# what `cmake --install build` installs (the tests and benchmarks not configured), samples the
# bundled example at 0.35 s (prints the frame record, writes example-output.png) and makes its
# contact sheet, docs/example-sheet.png, the picture in the README. One line a stage.
set -uo pipefail
cd "$(dirname "$0")/.."
source scripts/stages.sh
stage_total=3
set -e

stage "packages: what the build needs, installed when missing (scripts/install-deps.sh example)"
bash scripts/install-deps.sh example

stage "build: the sampler, its engine, the companion and the request and response tools in build/ (release, the tests not configured)"
# The tests and benchmarks need packages of their own (scripts/test.sh installs them): the
# programs preset leaves them out of a new build/, and a build that scripts/test.sh configured
# keeps them.
kept=()
if [ -f build/CMakeCache.txt ]; then
  for option in APNG_TESTS APNG_BENCH; do
    value=$(sed -n "s/^$option:BOOL=//p" build/CMakeCache.txt)
    [ -z "$value" ] || kept+=("-D$option=$value")
  done
fi
quietly build/example-logs/configure.log cmake --preset programs "${kept[@]}"
# Everything `cmake --install build` installs, so that the README's install line works next.
quietly build/example-logs/build.log cmake --build --preset programs

stage "example: examples/bouncing.apng sampled at 0.35 s -> example-output.png, its contact sheet -> docs/example-sheet.png"
build/apng-sample examples/bouncing.apng --time 0.35 -o example-output.png
build/apng-sample sheet examples/bouncing.apng -o docs/example-sheet.png --count 10 --columns 5 --times
