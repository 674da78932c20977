#!/usr/bin/env bash
# Compares the responses the end-to-end suite recorded on several platforms (one folder each,
# written with APNG_TEST_RECORD_DIR): the same runs, with the same exit status and the same
# standard output byte for byte, and nothing on standard error anywhere.
#   scripts/compare-responses.sh reference-dir other-dir...
set -euo pipefail
reference=$1
shift
count=$(find "$reference" -type f | wc -l)
if [ "$count" -eq 0 ]; then
  echo "no responses recorded in $reference"
  exit 1
fi
status=0
for dir in "$reference" "$@"; do
  for f in "$dir"/*; do
    if ! head -n 1 "$f" | grep -q ' stderr 0$'; then
      echo "standard error was written: $f"
      status=1
    fi
  done
done
for dir in "$@"; do
  if ! diff -r -q "$reference" "$dir"; then
    echo "responses differ between $(basename "$reference") and $(basename "$dir")"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "byte-identical: $count runs on $(($# + 1)) platforms"
exit "$status"
