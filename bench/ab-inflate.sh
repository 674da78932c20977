#!/bin/bash
# This tree's decoder against another commit's, in one process, stream by stream.
#   bash bench/ab-inflate.sh REF ROUNDS FILE.apng...
# Builds REF's module host library in a temporary worktree, renames every symbol it defines with
# the prefix ab_ (so that both decoders link into one program), builds bench/ab_inflate against
# this tree's library and that one in build-ab/, and runs it. REF must keep this tree's state
# block layout (ab_inflate checks that both decoders give the same bytes for every stream).
# Pin it to one core for steadier figures: taskset -c N bash bench/ab-inflate.sh ...
set -euo pipefail
if [ $# -lt 3 ]; then
    echo "usage: bash bench/ab-inflate.sh REF ROUNDS FILE.apng..." >&2
    exit 2
fi
ref=$1 rounds=$2
shift 2
root=$(git rev-parse --show-toplevel)
work=$(mktemp -d)
cleanup() {
    git -C "$root" worktree remove --force "$work/ref" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

git -C "$root" worktree add --detach "$work/ref" "$ref" >/dev/null
cmake -S "$work/ref" -B "$work/ref/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPNG_TESTS=OFF -DAPNG_BENCH=OFF >/dev/null
cmake --build "$work/ref/build" --target apng_module_host >/dev/null
other="$root/build-ab/other_module_host.a"
mkdir -p "$root/build-ab"
nm -g --defined-only "$work/ref/build/libapng_module_host.a" | awk 'NF == 3 { print $3 " ab_" $3 }' | sort -u >"$work/renames"
objcopy --redefine-syms="$work/renames" "$work/ref/build/libapng_module_host.a" "$other"

cmake -S "$root" -B "$root/build-ab" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAPNG_TESTS=OFF -DAPNG_AB_LIBRARY="$other" >/dev/null
cmake --build "$root/build-ab" --target ab_inflate >/dev/null
echo "this tree: $(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD -- . || echo ' with changes'); other: $(git -C "$root" rev-parse --short "$ref")"
echo
"$root/build-ab/bench/ab_inflate" "$rounds" "$@"
