# The stages of scripts/test.sh and scripts/example.sh, sourced by both: one line announces
# each stage, a step's output goes to a log shown only when it fails, every stage's tests are
# counted, and `summary` prints the one closing line "N passed, M failed".
#   stage_total=N; stage TITLE; quietly LOG COMMAND...; counted COMMAND...;
#   ctest_counted BUILD-FOLDER [CTEST-ARGUMENTS...]; failed_step WHY; summary

stage_total=${stage_total:-0}
stage_index=0
tests_passed=0
tests_failed=0
stage_started=$SECONDS

# Announces the next stage: "== 2/5 WHAT IT DOES".
stage() {
  stage_index=$((stage_index + 1))
  stage_started=$SECONDS
  echo "== $stage_index/$stage_total $*"
}

# Seconds since the current stage began, for its result line.
stage_seconds() { echo "$((SECONDS - stage_started)) s"; }

# A step that is no test (an install, a build) and failed, or a stage not run: one failure.
failed_step() {
  tests_failed=$((tests_failed + 1))
  echo "   FAILED, counted as 1 failure: $*"
}

# quietly LOG COMMAND...: runs COMMAND with its output in LOG; on failure shows the end of the
# log and returns COMMAND's status.
quietly() {
  local log=$1 status=0
  shift
  mkdir -p "$(dirname "$log")"
  "$@" >"$log" 2>&1 </dev/null || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 150 "$log"
    echo "   '$*' exited with $status (the whole output: $log)"
  fi
  return "$status"
}

# counted COMMAND...: a stage without a count of its own, counted as one test that passes when
# COMMAND exits 0. COMMAND's output is shown as it runs.
counted() {
  local status=0
  "$@" </dev/null || status=$?
  if [ "$status" -eq 0 ]; then
    tests_passed=$((tests_passed + 1))
    echo "   passed, counted as 1 ($(stage_seconds))"
  else
    failed_step "'$*' exited with $status ($(stage_seconds))"
  fi
  return "$status"
}

# ctest_counted BUILD [ARGS...]: runs ctest in BUILD with ARGS and adds ctest's own count of
# passed and failed tests; its output is shown only when a test failed. The line names the
# configuration the tests ran in, from the build's own cache.
ctest_counted() {
  local dir=$1 status=0 counts failed total configuration
  shift
  mkdir -p "$dir/test-logs"
  local log="$dir/test-logs/ctest.log"
  ctest --test-dir "$dir" --output-on-failure "$@" >"$log" 2>&1 </dev/null || status=$?
  configuration=$(grep -hE '^APNG_(CONFINE|STATIC|SANITIZE):' "$dir/CMakeCache.txt" 2>/dev/null |
                  sed 's/:BOOL//' | tr '\n' ' ' | sed 's/ $//')
  counts=$(grep -oE '[0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$counts" ]; then
    cat "$log"
    failed_step "ctest in $dir ran no test (exit $status)"
    return 1
  fi
  failed=${counts%% *}
  total=${counts##* }
  tests_passed=$((tests_passed + total - failed))
  tests_failed=$((tests_failed + failed))
  if [ "$failed" -ne 0 ] || [ "$status" -ne 0 ]; then
    cat "$log"
  fi
  echo "   ctest ($configuration): $((total - failed)) passed, $failed failed ($(stage_seconds))"
  if [ "$status" -ne 0 ] && [ "$failed" -eq 0 ]; then
    failed_step "ctest exited with $status"
  fi
  [ "$status" -eq 0 ] && [ "$failed" -eq 0 ]
}

# The closing line over every stage; returns non-zero when anything failed.
summary() {
  echo "$tests_passed passed, $tests_failed failed"
  [ "$tests_failed" -eq 0 ]
}
