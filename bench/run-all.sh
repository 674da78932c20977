#!/usr/bin/env bash
# The whole-process benchmark in one command: builds the release sampler and the benchmark
# helpers in build/, makes the corpus in build/bench-corpus/ (again only when its scripts or the
# worst-case generator changed), runs bench/whole_process.py and writes the tables to
# build/bench-results/whole-process.md.
#   bash bench/run-all.sh [--runs N]   the full corpus, median of N runs (default 5); a few minutes
#   bash bench/run-all.sh --quick      a tiny corpus, one run and no warm-up: checks the scripts
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
runs=5
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --runs) runs="$2"; shift ;;
    *) echo "usage: bash bench/run-all.sh [--quick] [--runs N]" >&2; exit 2 ;;
  esac
  shift
done

# The bench preset: release with the benchmarks on, build/'s other options as they are.
cmake --preset bench >/dev/null
cmake --build --preset bench

corpus=build/bench-corpus
corpus_args=()
measure_args=(--runs "$runs")
if [ "$quick" = 1 ]; then
  corpus=build/bench-corpus-quick
  corpus_args=(--quick)
  measure_args=(--runs 1 --warmup 0)
fi
# The requests are framed by the Python client's encoder: a change to it makes the corpus again.
stamp=$(cat bench/corpus/*.py clients/python/src/apng_sampler/_core.py build/bench/worst_case | sha256sum | cut -d' ' -f1)
if [ ! -f "$corpus/manifest.tsv" ] || [ "$(cat "$corpus/stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "making the corpus in $corpus" >&2
  /usr/bin/python3 bench/corpus/make_corpus.py "$corpus" "${corpus_args[@]}" --worst-case build/bench/worst_case >&2
  echo "$stamp" > "$corpus/stamp"
fi

mkdir -p build/bench-results
out=build/bench-results/whole-process.md
[ "$quick" = 1 ] && out=build/bench-results/whole-process-quick.md
/usr/bin/python3 bench/whole_process.py --corpus "$corpus" --build build "${measure_args[@]}" --out "$out"
echo "tables written to $out" >&2
