#!/usr/bin/env bash
# Builds the sampler, its engine and the companion, samples the bundled example at 0.35 s
# (prints the frame record, writes example-output.png) and makes its contact sheet,
# docs/example-sheet.png, the picture in the README.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target apng-sampler apng-sampler-engine apng-sample >/dev/null
build/apng-sample examples/bouncing.apng --time 0.35 -o example-output.png
build/apng-sample sheet examples/bouncing.apng -o docs/example-sheet.png --count 10 --columns 5 --times
