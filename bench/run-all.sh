#!/usr/bin/env bash
# The benchmarks in one command: builds the release sampler and the benchmark helpers in build/,
# makes the corpus in build/bench-corpus/ (again only when its scripts, the client's request
# encoder or the worst-case generator changed), runs bench/whole_process.py and writes the tables
# to build/bench-results/whole-process.md.
#   bash bench/run-all.sh [--runs N]   the full corpus, median of N runs (default 5); a few minutes
#   bash bench/run-all.sh --quick      a tiny corpus, one run and no warm-up: checks the scripts
#   --in-process   then every in-process table: each case of bench/inproc_bench and
#                  bench/confine_cost, recorded in bench/records/DATE-CASE.md (with --quick, one
#                  round each, into build/bench-results/ instead); about 3 minutes more
#   --build DIR    the build directory, configured with the bench preset (default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
runs=5
in_process=0
build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --runs) runs="$2"; shift ;;
    --in-process) in_process=1 ;;
    --build) build="$2"; shift ;;
    *) echo "usage: bash bench/run-all.sh [--quick] [--runs N] [--in-process] [--build DIR]" >&2; exit 2 ;;
  esac
  shift
done

# The bench preset: release with the benchmarks on, the build folder's other options as they are.
if [ "$build" = build ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench
else
  cmake --preset bench -B "$build" >/dev/null
  cmake --build "$build" --target apng-sampler worst_case proc_time stdin_reader stdin_reader_nolibc \
    stdin_reader_confined page_fault_cost
fi

corpus=$build/bench-corpus
corpus_args=()
measure_args=(--runs "$runs")
if [ "$quick" = 1 ]; then
  corpus=$build/bench-corpus-quick
  corpus_args=(--quick)
  measure_args=(--runs 1 --warmup 0)
fi
# The requests are framed by the Python client's encoder: a change to it makes the corpus again.
stamp=$(cat bench/corpus/*.py clients/python/src/apng_sampler/_core.py "$build/bench/worst_case" | sha256sum | cut -d' ' -f1)
if [ ! -f "$corpus/manifest.tsv" ] || [ "$(cat "$corpus/stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "making the corpus in $corpus" >&2
  /usr/bin/python3 bench/corpus/make_corpus.py "$corpus" "${corpus_args[@]}" --worst-case "$build/bench/worst_case" >&2
  echo "$stamp" > "$corpus/stamp"
fi

mkdir -p "$build/bench-results"
out=$build/bench-results/whole-process.md
[ "$quick" = 1 ] && out=$build/bench-results/whole-process-quick.md
/usr/bin/python3 bench/whole_process.py --corpus "$corpus" --build "$build" "${measure_args[@]}" --out "$out"
echo "tables written to $out" >&2

[ "$in_process" = 1 ] || exit 0
cmake --build "$build" --target inproc_bench confine_cost
records=bench/records
# Rounds of the decoder's fixed streams, of the other cases and of the corpus files, and the
# children of each confinement form.
rounds=(5 9 9 400)
if [ "$quick" = 1 ]; then
  records=$build/bench-results/in-process-quick
  rounds=(1 1 1 20)
fi
mkdir -p "$records"
APNG_BENCH_COMMIT=$(git rev-parse --short HEAD 2>/dev/null || echo "not named")
if [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then APNG_BENCH_COMMIT+=" with changes"; fi
export APNG_BENCH_COMMIT
bench_exe=$build/bench/inproc_bench
for case in inflate adler32 floods; do
  "$bench_exe" --record "$records" "$case" "${rounds[0]}" >/dev/null
done
for case in inflate-order crc pixels module; do
  "$bench_exe" --record "$records" "$case" "${rounds[1]}" >/dev/null
done
"$bench_exe" --record "$records" inflate-files "${rounds[2]}" "$corpus"/files/*.apng >/dev/null
"$build/bench/confine_cost" --record "$records" "${rounds[3]}" >/dev/null
echo "in-process tables recorded in $records" >&2
