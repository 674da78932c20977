#!/usr/bin/env bash
# Makes the generated seed corpora of the fuzz targets, outside the source tree, from
# everything the project builds:
#   - every request the unit, end-to-end, companion and Python client tests run, and every zlib
#     stream the unit tests decode (the suites run with APNG_SEED_DIR set: see
#     tests/support/seed_export.h and tests/support/apng_fixtures.py);
#   - the committed seed builder's inputs, with requests for the fixtures from independent
#     encoders (fuzz/make_seeds);
#   - the small requests of the benchmark corpus, one of every kind of file;
#   - frame streams aimed at decoder paths the rest misses (fuzz/make_seeds --gaps): the block
#     limit, rejects inside the fast loop, a small window, codes that change the table's root,
#     stored frames over 64 KiB, narrow Paeth frames, headers cut off in every field;
#   - every frame stream of all those requests, as fuzz_inflate inputs (fuzz/corpus_streams.py).
# Each target's pool is then minimised by the target itself (-merge=1: the inputs that add
# coverage) into OUT/<target>/: fuzz_request, fuzz_request_repaired and fuzz_engine from the
# requests, fuzz_inflate from the streams.
#   bash scripts/fuzz-seeds.sh [OUT]        (default build-fuzz/seeds; a few minutes)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-fuzz/seeds}
max_len=1048576
jobs=$(nproc)

bash scripts/install-deps.sh
# The release build as the tests know it, and the fuzz targets as the smoke run builds them.
cmake --preset release >/dev/null
cmake --build --preset release
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_request fuzz_request_repaired fuzz_engine fuzz_inflate make_seeds >/dev/null

work=$(mktemp -d)
[ -n "${APNG_SEEDS_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT

# The suites, with every request and stream they build written out. A failing test still
# leaves its inputs, and the seeds are only inputs: the outcome is reported, not fatal.
APNG_SEED_DIR="$work/tests" ctest --test-dir build -j "$jobs" \
  -R '^(unit_tests|e2e_tests|cli_tests|python_client_tests)$' >"$work/ctest.log" 2>&1 ||
  echo "fuzz-seeds: some tests failed (their inputs are kept); see the test run" >&2

mkdir -p "$work/made" "$work/gaps"
build-fuzz/fuzz/make_seeds "$work/made" tests/fixtures >/dev/null
build-fuzz/fuzz/make_seeds --gaps "$work/gaps" >/dev/null
/usr/bin/python3 bench/corpus/make_corpus.py "$work/bench" --quick >/dev/null

# One pool a kind; inputs over -max_len are left out, since libFuzzer would cut them.
mkdir -p "$work/requests" "$work/streams"
for dir in "$work/tests/request" "$work/made/fuzz_request" "$work/made/fuzz_request_repaired" \
           "$work/gaps/fuzz_request" "$work/bench/requests"; do
  [ -d "$dir" ] || continue
  find "$dir" -type f -size -$((max_len + 1))c -exec cp -t "$work/requests" --backup=numbered {} +
done
/usr/bin/python3 fuzz/corpus_streams.py --all "$work/streams" "$work/requests" >/dev/null
for dir in "$work/tests/inflate" "$work/made/fuzz_inflate" "$work/gaps/fuzz_inflate"; do
  [ -d "$dir" ] || continue
  find "$dir" -type f -size -$((max_len + 1))c -exec cp -t "$work/streams" --backup=numbered {} +
done

rm -rf "$out"
for target in fuzz_request fuzz_request_repaired fuzz_engine fuzz_inflate; do
  pool="$work/requests"
  [ "$target" = fuzz_inflate ] && pool="$work/streams"
  mkdir -p "$out/$target"
  build-fuzz/fuzz/$target -merge=1 -max_len="$max_len" -rss_limit_mb=4096 "$out/$target" "$pool" \
    >"$work/$target.merge.log" 2>&1 ||
    { tail -20 "$work/$target.merge.log"; echo "fuzz-seeds: merging $target failed" >&2; exit 1; }
  echo "$target: $(find "$pool" -type f | wc -l) inputs, $(find "$out/$target" -type f | wc -l) kept in $out/$target"
done
