#!/usr/bin/env bash
# Builds the sampler and samples the bundled example animation at 0.35 s: prints the frame
# record and writes the picture to example-output.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target apng-sampler apng-request apng-response-to-png >/dev/null
status=0
build/apng-request examples/bouncing.apng 0.35 0 > build/example.request
build/apng-sampler < build/example.request > build/example.response || status=$?
echo "apng-sampler exit status: $status"
[ "$status" -eq 0 ] && build/apng-response-to-png example-output.png < build/example.response
exit "$status"
