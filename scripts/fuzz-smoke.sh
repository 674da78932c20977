#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan), replays every regression input, and runs
# each target for a short, bounded time from its committed seed corpus with a fixed seed.
#   scripts/fuzz-smoke.sh [seconds-per-target]     (default 20)
# A long run: scripts/fuzz-smoke.sh 14400  (four hours per target, the targets in parallel)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
# The fuzz preset: build-fuzz, clang; its build preset builds the six targets.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
work=$(mktemp -d)
targets=(fuzz_request fuzz_request_repaired fuzz_inflate fuzz_huffman fuzz_pixel_paths fuzz_engine)
# fuzz_engine takes the requests fuzz_request_repaired takes, and starts from its seeds too.
seeds_of() { if [ "$1" = fuzz_engine ]; then echo fuzz/corpus/fuzz_engine fuzz/corpus/fuzz_request_repaired; else echo "fuzz/corpus/$1"; fi; }
for t in "${targets[@]}"; do
  if compgen -G "fuzz/regressions/$t/*" >/dev/null; then
    build-fuzz/fuzz/$t fuzz/regressions/$t/* >"$work/$t.replay.log" 2>&1 ||
      { cat "$work/$t.replay.log"; echo "regression replay failed: $t"; exit 1; }
  fi
done
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t"
  build-fuzz/fuzz/$t -max_total_time="$seconds" -seed=1 -max_len=100000 -artifact_prefix="$work/$t-" \
    "$work/$t" $(seeds_of "$t") >"$work/$t.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  if ! wait "${pids[$i]}"; then
    failed=1
    tail -40 "$work/${targets[$i]}.log"
    echo "finding in ${targets[$i]}: $(ls "$work" | grep "^${targets[$i]}-" || true)"
  else
    echo "${targets[$i]}: $(grep -E '^#[0-9]+.*DONE' "$work/${targets[$i]}.log" | tail -1)"
  fi
done
rm -rf "$work"
[ "$failed" -eq 0 ] && echo "fuzz smoke: 0 findings"
exit "$failed"
