#!/usr/bin/env bash
# Checks what users install: `cmake --install` into a scratch prefix and the Debian package
# from `cpack -G DEB`, each laid out as expected and its programs run from there (the
# companion finding the sampler beside itself, nothing from the build folder), and every
# man page rendered by man without a warning.
# Usage: scripts/install-check.sh BUILD_DIR
set -euo pipefail
build=$(realpath "${1:-build}")
root=$(realpath "$(dirname "$0")/..")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
programs=(apng-sampler apng-sample apng-request apng-response-to-png)
fail() { echo "install check: $*" >&2; exit 1; }

# Runs the programs of one installed tree (PREFIX/bin, PREFIX/share/man/man1).
check_tree() {
  local prefix=$1 what=$2
  for p in "${programs[@]}"; do
    [ -x "$prefix/bin/$p" ] || fail "$what: bin/$p missing"
    [ -f "$prefix/share/man/man1/$p.1.gz" ] || fail "$what: share/man/man1/$p.1.gz missing"
    local err
    err=$(MANWIDTH=80 man -l "$prefix/share/man/man1/$p.1.gz" 2>&1 >"$scratch/page.txt") || fail "$what: man -l $p failed"
    [ -z "$err" ] || fail "$what: man -l $p warns: $err"
    grep -q "^NAME" "$scratch/page.txt" || fail "$what: the man page of $p has no NAME"
  done
  local out="$scratch/$what"
  mkdir -p "$out"
  # A clean environment: only the installed tree and the system on PATH.
  env -i PATH="/usr/bin:/bin" "$prefix/bin/apng-sample" --version | grep -q "^apng-sample " || fail "$what: --version"
  env -i PATH="/usr/bin:/bin" "$prefix/bin/apng-sample" "$root/examples/bouncing.apng" -t 0.35 -o "$out/companion.png" >/dev/null \
    || fail "$what: apng-sample did not find or run the installed sampler"
  env -i PATH="/usr/bin:/bin" "$prefix/bin/apng-sample" info "$root/examples/bouncing.apng" | grep -q "8 frames" \
    || fail "$what: apng-sample info"
  "$prefix/bin/apng-request" "$root/examples/bouncing.apng" 0.35 | "$prefix/bin/apng-sampler" \
    | "$prefix/bin/apng-response-to-png" "$out/pipeline.png" >/dev/null || fail "$what: the request/sampler/response pipe"
  /usr/bin/python3 - "$out/companion.png" "$out/pipeline.png" <<'PY' || fail "$what: the two pictures differ"
import sys
from PIL import Image
a, b = (Image.open(p) for p in sys.argv[1:3])
sys.exit(0 if a.mode == b.mode == "RGBA" and a.size == b.size and a.tobytes() == b.tobytes() else 1)
PY
}

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
check_tree "$scratch/prefix" prefix

(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >"$scratch/cpack.log" 2>&1) \
  || { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB failed"; }
deb=$(ls "$scratch"/package/apng-sampler_*.deb)
dpkg-deb --info "$deb" >/dev/null || fail "the package is not a valid .deb"
for field in Package:apng-sampler Architecture:amd64 Section:graphics; do
  [ "$(dpkg-deb -f "$deb" "${field%%:*}")" = "${field#*:}" ] || fail "package field ${field%%:*} is not ${field#*:}"
done
dpkg-deb -f "$deb" Depends | grep -q libpng16-16 || fail "the package does not depend on libpng"
expected=$(printf '%s\n' "${programs[@]/#/./usr/bin/}" "${programs[@]/#/./usr/share/man/man1/}" | sed 's|\(man1/.*\)$|\1.1.gz|'
           echo ./usr/share/doc/apng-sampler/README.md)
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}')
[ "$(sort <<<"$expected")" = "$(sort <<<"$actual")" ] || fail "package contents differ: $(diff <(sort <<<"$expected") <(sort <<<"$actual"))"
dpkg-deb -x "$deb" "$scratch/unpacked"
check_tree "$scratch/unpacked/usr" package
echo "install check: prefix and Debian package $(basename "$deb") passed"
