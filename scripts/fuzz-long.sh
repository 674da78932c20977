#!/usr/bin/env bash
# Long fuzzing runs of every target, in libFuzzer's fork mode, recorded in FUZZING.md.
#
#   bash scripts/fuzz-long.sh --hours H [options]     a long run
#   bash scripts/fuzz-long.sh --compare MINUTES       the request targets from the committed
#                                                     seeds alone and with the generated seeds
# Options:
#   --hours H          fuzzing time of each target (fractional allowed: 0.01 is 36 s)
#   --jobs N           worker processes in all, shared among the targets (default: nproc - 1)
#   --targets "A B"    the targets (default: all six)
#   --share "A=4 B=3"  weights of the targets' shares of the jobs (default equal; each gets 1+)
#   --work DIR         working folder (default build-fuzz/long); DIR/<target>/corpus, merged,
#                      findings and logs; DIR/summary.tsv and DIR/compare.tsv
#   --seeds DIR        generated seeds, DIR/<target>/ (default build-fuzz/seeds)
#   --committed-only   start from the committed corpus fuzz/corpus/<target>/ alone
#   --no-record        write no rows into FUZZING.md (the logs and TSV are still written)
#   --record-into F    write the rows into F instead of FUZZING.md
#   --dry-run          print the plan and the commands; build, run and write nothing
#
# The run: build as scripts/fuzz-smoke.sh does; copy the executables (and the dictionary) into
# DIR/bin so a rebuild during the run does not change what runs; seed each target's fresh
# corpus (a previous DIR/<target>/ is moved into DIR/previous/); fuzz for the time; minimise
# each corpus into DIR/<target>/merged with -merge=1; measure it with one -runs=0 pass; write
# the summary. An interrupt (Ctrl-C) during the fuzzing stops it early and goes on with the
# merge and the record; a second interrupt aborts.
set -euo pipefail
here=$(pwd)
cd "$(dirname "$0")/.."
root=$(pwd)

all_targets="fuzz_request fuzz_request_repaired fuzz_engine fuzz_inflate fuzz_huffman fuzz_pixel_paths"
hours="" compare="" jobs="" targets="" share="" work=build-fuzz/long seeds=build-fuzz/seeds
committed_only=0 record=1 record_into=FUZZING.md dry_run=0 targets_given=0
usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; }
die() { echo "fuzz-long: $*" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case $1 in
    --hours) hours=${2?}; shift 2 ;;
    --compare) compare=${2?}; shift 2 ;;
    --jobs) jobs=${2?}; shift 2 ;;
    --targets) targets=${2?}; targets_given=1; shift 2 ;;
    --share) share=${2?}; shift 2 ;;
    --work) work=${2?}; shift 2 ;;
    --seeds) seeds=${2?}; shift 2 ;;
    --committed-only) committed_only=1; shift ;;
    --no-record) record=0; shift ;;
    --record-into) record_into=${2?}; shift 2 ;;
    --dry-run) dry_run=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) usage >&2; die "unknown argument: $1" ;;
  esac
done

number='^([0-9]+([.][0-9]*)?|[.][0-9]+)$'
if [ -n "$compare" ]; then
  [ -z "$hours" ] || die "--hours and --compare are separate runs"
  [[ $compare =~ $number ]] || die "--compare takes minutes: $compare"
  seconds=$(awk -v m="$compare" 'BEGIN { s = int(m * 60 + 0.5); print (s < 1 ? 1 : s) }')
  [ "$targets_given" = 1 ] || targets="fuzz_request fuzz_request_repaired"
  for t in $targets; do
    case $t in fuzz_request|fuzz_request_repaired) ;; *) die "--compare is for the request targets, not $t" ;; esac
  done
  [ "$committed_only" = 0 ] || die "--compare needs the generated seeds"
else
  [ -n "$hours" ] || { usage >&2; die "give --hours H or --compare MINUTES"; }
  [[ $hours =~ $number ]] || die "--hours takes a number: $hours"
  seconds=$(awk -v h="$hours" 'BEGIN { s = int(h * 3600 + 0.5); print (s < 1 ? 1 : s) }')
  [ "$targets_given" = 1 ] || targets=$all_targets
fi
[ -n "$jobs" ] || jobs=$(( $(nproc) > 1 ? $(nproc) - 1 : 1 ))
[[ $jobs =~ ^[1-9][0-9]*$ ]] || die "--jobs takes a positive number: $jobs"
read -ra targets <<<"$targets"
[ ${#targets[@]} -gt 0 ] || die "no targets"
for t in "${targets[@]}"; do
  [[ " $all_targets " == *" $t "* ]] || die "unknown target: $t (targets: $all_targets)"
done
[ "$(printf '%s\n' "${targets[@]}" | sort | uniq -d)" = "" ] || die "a target is named twice"
work=$(cd "$here" && realpath -m -- "$work")
seeds=$(cd "$here" && realpath -m -- "$seeds")
record_into=$(cd "$here" && realpath -m -- "$record_into")
case $work/ in "$root"/build*/*) ;; "$root"/*) die "--work must be outside the source tree (or under a build folder): $work" ;; esac
report=(/usr/bin/python3 "$root/fuzz/long_run_report.py")

have_dict=0
[ ! -f fuzz/request.dict ] || have_dict=1
# The options of each target. Every flag here is one of clang 14's libFuzzer (-help=1).
common=(-rss_limit_mb=4096 -timeout=60)
target_options() {  # prints one option a line
  local t=$1
  case $t in
    fuzz_request|fuzz_request_repaired|fuzz_engine)
      echo -max_len=1048576
      [ "$have_dict" = 0 ] || echo "-dict=$bin/request.dict" ;;
    fuzz_inflate) echo -max_len=1048576 ;;
    fuzz_huffman) echo -max_len=4096 ;;
    fuzz_pixel_paths) echo -max_len=20000 ;;
  esac
  printf '%s\n' "${common[@]}"
}
generated_dir() {  # the target's generated seeds, when they are used and exist
  local t=$1
  [ "$committed_only" = 0 ] && [ -d "$seeds/$t" ] && echo "$seeds/$t"
  return 0
}

# The commit, with +dirty when anything but documentation differs from it.
commit=$(git rev-parse --short HEAD)
if git status --porcelain --untracked-files=no | cut -c4- | sed 's/.* -> //' |
     grep -vqE '(\.md$|^docs/)'; then
  commit="$commit+dirty"
fi
today=$(date -u +%F)
bin=$work/bin

# --- processes: each in its own process group, so that it and its children can be ended ------
declare -A live=() started=() ended=() status=()
start_job() {  # start_job KEY DIR LOG COMMAND...
  local key=$1 dir=$2 log=$3; shift 3
  ( cd "$dir" && exec setsid "$@" ) >"$log" 2>&1 &
  live[$!]=$key
  started[$key]=$EPOCHREALTIME
}
wait_any() {  # waits until one job ends (or a signal arrives); records its status and end time
  local pid="" rc=0
  wait -n -p pid "${!live[@]}" || rc=$?
  [ -n "${pid:-}" ] || return 0
  status[${live[$pid]}]=$rc
  ended[${live[$pid]}]=$EPOCHREALTIME
  unset "live[$pid]"
}
wait_all() { while [ ${#live[@]} -gt 0 ]; do wait_any; done; }
end_live() {
  local pid
  for pid in "${!live[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
}
elapsed() { awk -v a="${started[$1]}" -v b="${ended[$1]}" 'BEGIN { printf "%.1f", b - a }'; }
phase=setup stopping=0
on_signal() {
  if [ "$phase" = fuzz ] && [ "$stopping" = 0 ]; then
    stopping=1
    echo "fuzz-long: stopping the fuzzers early; merging and recording what they found" \
         "(interrupt again to abort)" >&2
    end_live
  else
    end_live
    wait || true
    echo "fuzz-long: aborted" >&2
    exit 130
  fi
}
trap on_signal INT TERM
trap 'end_live' EXIT

# Runs "STEP TARGET" for every target, at most $jobs at a time.
in_pool() {
  local step=$1 t; shift
  for t in "$@"; do
    while [ ${#live[@]} -ge "$jobs" ]; do wait_any; done
    "$step" "$t"
  done
  wait_all
}

# A fresh folder; what was there before is kept under $work/previous/.
fresh() {
  local dir=$1
  if [ -e "$dir" ]; then
    local keep
    keep=$work/previous/$(date -u +%Y%m%dT%H%M%S)/${dir#"$work"/}
    mkdir -p "$(dirname "$keep")"
    mv "$dir" "$keep"
    echo "fuzz-long: the previous $dir is now $keep"
  fi
  mkdir -p "$dir"
}
seed() {  # seed DEST TARGET [with-generated]: prints "committed generated" unit counts
  local gen=()
  [ "${3:-}" != with-generated ] || gen=(--generated "$(generated_dir "$2")")
  "${report[@]}" seed "$1" --committed "fuzz/corpus/$2" "${gen[@]}"
}
put_meta() {  # put_meta FILE KEY VALUE...
  local file=$1; shift
  while [ $# -gt 0 ]; do printf '%s\t%s\n' "$1" "$2" >>"$file"; shift 2; done
}

build() {
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz >/dev/null
  mkdir -p "$bin"
  local t
  for t in "${targets[@]}"; do cp -f "build-fuzz/fuzz/$t" "$bin/$t.new" && mv -f "$bin/$t.new" "$bin/$t"; done
  rm -f "$bin/request.dict"
  [ "$have_dict" = 0 ] || cp fuzz/request.dict "$bin/request.dict"
}

print_plan() {  # the dry run's account of what would run
  local t
  echo "commit $commit; work folder $work; $seconds s of fuzzing"
  [ "$have_dict" = 1 ] && echo "dictionary fuzz/request.dict (copied to $bin/request.dict)" ||
    echo "no fuzz/request.dict: the request targets run without a dictionary"
  for t in "$@"; do
    local gen
    gen=$(generated_dir "$t")
    echo "$t: seeds fuzz/corpus/$t ($(git ls-files -- "fuzz/corpus/$t" | wc -l) committed files)${gen:+ + $gen ($(find "$gen" -type f | wc -l) files)}"
  done
}

# --- the comparison of seeds ------------------------------------------------------------------
if [ -n "$compare" ]; then
  for t in "${targets[@]}"; do
    [ -d "$seeds/$t" ] && [ -n "$(ls -A "$seeds/$t")" ] ||
      die "no generated seeds in $seeds/$t (bash scripts/fuzz-seeds.sh makes them)"
  done
  run_arm() {  # run_arm TARGET ARM
    local t=$1 a=$2 dir=$work/compare/$1/$2 opts
    mapfile -t opts < <(target_options "$t")
    echo "$bin/$t" "${opts[@]}" -max_total_time="$seconds" -artifact_prefix="$dir/findings/" "$dir/corpus"
    [ "$dry_run" = 0 ] || return 0
    start_job "$t/$a" "$dir" "$dir/run.log" \
      "$bin/$t" "${opts[@]}" -max_total_time="$seconds" -artifact_prefix="$dir/findings/" "$dir/corpus"
  }
  measure_arm() {
    local t=$1 a=$2 dir=$work/compare/$1/$2 opts
    mapfile -t opts < <(target_options "$t")
    start_job "$t/$a/pass" "$dir" "$dir/coverage.log" "$bin/$t" "${opts[@]}" -runs=0 "$dir/corpus"
  }
  if [ "$dry_run" = 1 ]; then
    print_plan "${targets[@]}"
    echo "each target twice at once, $seconds s, one process each:"
    for t in "${targets[@]}"; do run_arm "$t" committed; run_arm "$t" generated; done
    echo "then -runs=0 over each final corpus; rows into ${record_into} unless --no-record"
    exit 0
  fi
  build
  # Both arms of a target always run at the same time; both targets at once when the jobs allow.
  per_round=$(( jobs >= 2 * ${#targets[@]} ? ${#targets[@]} : 1 ))
  for t in "${targets[@]}"; do
    for a in committed generated; do
      dir=$work/compare/$t/$a
      fresh "$dir"
      mkdir -p "$dir/corpus" "$dir/findings"
      if [ "$a" = committed ]; then counts=$(seed "$dir/corpus" "$t")
      else counts=$(seed "$dir/corpus" "$t" with-generated); fi
      read -r nc ng <<<"$counts"
      put_meta "$dir/meta.tsv" committed_units "$nc" generated_units "$ng"
    done
  done
  phase=fuzz
  for ((i = 0; i < ${#targets[@]}; i += per_round)); do
    round=("${targets[@]:i:per_round}")
    echo "fuzz-long: ${round[*]}: both seed sets for $seconds s"
    for t in "${round[@]}"; do run_arm "$t" committed >/dev/null; run_arm "$t" generated >/dev/null; done
    wait_all
    [ "$stopping" = 0 ] || break
  done
  phase=measure
  for t in "${targets[@]}"; do
    for a in committed generated; do
      [ -n "${ended[$t/$a]:-}" ] || continue
      put_meta "$work/compare/$t/$a/meta.tsv" exit "${status[$t/$a]}" seconds "$(elapsed "$t/$a")"
      measure_arm "$t" "$a"
    done
  done
  wait_all
  rec=()
  [ "$record" = 0 ] || rec=(--record "$record_into")
  "${report[@]}" compare --work "$work" --date "$today" --commit "$commit" --minutes "$compare" \
    "${rec[@]}" "${targets[@]}"
  exit 0
fi

# --- the long run -----------------------------------------------------------------------------
declare -A procs=()
split=$("${report[@]}" split "$jobs" "$share" "${targets[@]}")
while read -r t n; do procs[$t]=$n; done <<<"$split"
total=0
for t in "${targets[@]}"; do total=$((total + procs[$t])); done
[ "$total" -le "$jobs" ] ||
  echo "fuzz-long: $jobs jobs for ${#targets[@]} targets: each gets one, $total in all" >&2

fuzz_command() {  # the fork-mode command of a target, one word a line
  local t=$1 dir=$work/$1
  echo "$bin/$t"
  target_options "$t"
  printf '%s\n' "-fork=${procs[$t]}" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    "-max_total_time=$seconds" "-artifact_prefix=$dir/findings/" "$dir/corpus"
}
if [ "$dry_run" = 1 ]; then
  print_plan "${targets[@]}"
  for t in "${targets[@]}"; do
    echo "$t, ${procs[$t]} process(es): $(fuzz_command "$t" | tr '\n' ' ')"
  done
  echo "then per target: -merge=1 into DIR/<target>/merged, -runs=0 over it;" \
       "rows into ${record_into} unless --no-record"
  exit 0
fi

build
for t in "${targets[@]}"; do
  dir=$work/$t
  fresh "$dir"
  mkdir -p "$dir/corpus" "$dir/findings" "$dir/merged"
  gen=$(generated_dir "$t")
  if [ -n "$gen" ]; then counts=$(seed "$dir/corpus" "$t" with-generated)
  else counts=$(seed "$dir/corpus" "$t"); fi
  read -r nc ng <<<"$counts"
  max_len=$(target_options "$t" | sed -n 's/^-max_len=//p')
  dict=no
  target_options "$t" | grep -q '^-dict=' && dict=yes
  put_meta "$dir/meta.tsv" processes "${procs[$t]}" committed_units "$nc" generated_units "$ng" \
    generated "$([ -n "$gen" ] && echo yes || echo no)" max_len "$max_len" dict "$dict"
  echo "fuzz-long: $t: ${procs[$t]} process(es), $nc committed${gen:+ + $ng generated} seed units"
done

phase=fuzz
echo "fuzz-long: fuzzing for $seconds s (logs: $work/<target>/fuzz.log)"
for t in "${targets[@]}"; do
  mapfile -t cmd < <(fuzz_command "$t")
  start_job "$t" "$work/$t" "$work/$t/fuzz.log" "${cmd[@]}"
done
wait_all
for t in "${targets[@]}"; do
  put_meta "$work/$t/meta.tsv" seconds "$(elapsed "$t")" exit "${status[$t]}" \
    stopped_early "$([ "$stopping" = 1 ] && echo yes || echo no)"
done

phase=merge
merge_one() {
  local t=$1 opts
  mapfile -t opts < <(target_options "$t" | grep -v '^-dict=')
  start_job "$t/merge" "$work/$t" "$work/$t/merge.log" "$bin/$t" "${opts[@]}" -merge=1 \
    "-artifact_prefix=$work/$t/findings/" "$work/$t/merged" "$work/$t/corpus"
}
measure_one() {
  local t=$1 opts
  mapfile -t opts < <(target_options "$t" | grep -v '^-dict=')
  start_job "$t/pass" "$work/$t" "$work/$t/coverage.log" "$bin/$t" "${opts[@]}" -runs=0 \
    "-artifact_prefix=$work/$t/findings/" "$work/$t/merged"
}
echo "fuzz-long: merging the corpora"
in_pool merge_one "${targets[@]}"
for t in "${targets[@]}"; do
  [ "${status[$t/merge]}" = 0 ] || echo "fuzz-long: merging $t failed (see $work/$t/merge.log)" >&2
done
echo "fuzz-long: measuring the merged corpora"
in_pool measure_one "${targets[@]}"

rec=()
[ "$record" = 0 ] || rec=(--record "$record_into")
"${report[@]}" long --work "$work" --date "$today" --commit "$commit" "${rec[@]}" "${targets[@]}"
echo "fuzz-long: logs in $work/<target>/ (fuzz.log, merge.log, coverage.log), summary in $work/summary.tsv"
