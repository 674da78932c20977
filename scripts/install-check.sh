#!/usr/bin/env bash
# Checks what users install: `cmake --install` into a scratch prefix and the Debian package
# from `cpack -G DEB`, each laid out as expected and its programs run from there (the
# companion finding the sampler and the engine beside itself, nothing from the build
# folder), and every man page rendered by man without a warning; the licence in each: LICENSE in the install,
# Debian's copyright file (holding the same licence text), a Debian changelog and a
# maintainer that mail can reach in the package, the licence in the Python client's
# distribution; lintian on the package where it is installed.
# Usage: scripts/install-check.sh BUILD_DIR
set -euo pipefail
build=$(realpath "${1:-build}")
root=$(realpath "$(dirname "$0")/..")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
programs=(apng-sampler apng-sampler-engine apng-sample apng-request apng-response-to-png)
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
  env -i PATH="/usr/bin:/bin" "$prefix/bin/apng-sample" --version | grep -qx "engine: $prefix/bin/apng-sampler-engine (beside this program)" \
    || fail "$what: apng-sample does not find the installed engine beside itself"
  env -i PATH="/usr/bin:/bin" "$prefix/bin/apng-sample" info "$root/examples/bouncing.apng" | grep -q "8 frames" \
    || fail "$what: apng-sample info did not run the installed engine"
  env -i PATH="/usr/bin:/bin" "$prefix/bin/apng-sample" frames "$root/examples/bouncing.apng" -o "$out/frames" >/dev/null \
    || fail "$what: apng-sample frames"
  env -i PATH="/usr/bin:/bin" "$prefix/bin/apng-sample" sheet "$root/examples/bouncing.apng" -o "$out/sheet.png" -n 4 \
    --fit 24x24 --labels --background checker >/dev/null || fail "$what: apng-sample sheet with --fit, --labels and --background"
  # A refusal names the engine's reason.
  head -c 100 "$root/examples/bouncing.apng" >"$out/cut.apng"
  local refusal
  refusal=$(env -i PATH="/usr/bin:/bin" "$prefix/bin/apng-sample" "$out/cut.apng" -o "$out/cut.png" 2>&1) \
    && fail "$what: apng-sample took a file cut short"
  grep -q ": refused: .* ([a-z0-9_]*)$" <<<"$refusal" || fail "$what: apng-sample's refusal does not give the engine's reason: $refusal"
  # A palette file: sampled through the engine, converted to 8-bit RGBA for the sampler.
  /usr/bin/python3 - "$out/palette.apng" <<'PY' || fail "$what: no palette file to try"
import sys
from PIL import Image
frames = [Image.new("RGB", (6, 5), (80 * i, 20, 200)).convert("P") for i in range(3)]
frames[0].save(sys.argv[1], "PNG", save_all=True, append_images=frames[1:], duration=100)
PY
  env -i PATH="/usr/bin:/bin" "$prefix/bin/apng-sample" "$out/palette.apng" -t 0.15 -o "$out/palette.png" >/dev/null \
    || fail "$what: apng-sample did not sample a palette file through the installed engine"
  env -i PATH="/usr/bin:/bin" "$prefix/bin/apng-sample" convert "$out/palette.apng" "$out/converted.apng" >/dev/null \
    || fail "$what: apng-sample convert"
  "$prefix/bin/apng-request" "$out/converted.apng" 0.15 | "$prefix/bin/apng-sampler" \
    | "$prefix/bin/apng-response-to-png" "$out/converted.png" >/dev/null || fail "$what: the sampler on the converted file"
  cmp -s <(/usr/bin/python3 -c 'import sys; from PIL import Image; sys.stdout.buffer.write(Image.open(sys.argv[1]).tobytes())' "$out/palette.png") \
    <(/usr/bin/python3 -c 'import sys; from PIL import Image; sys.stdout.buffer.write(Image.open(sys.argv[1]).tobytes())' "$out/converted.png") \
    || fail "$what: the converted file samples to another picture"
  "$prefix/bin/apng-request" "$root/examples/bouncing.apng" 0.35 | "$prefix/bin/apng-sampler" \
    | "$prefix/bin/apng-response-to-png" "$out/pipeline.png" >/dev/null || fail "$what: the request/sampler/response pipe"
  /usr/bin/python3 - "$out/companion.png" "$out/pipeline.png" <<'PY' || fail "$what: the two pictures differ"
import sys
from PIL import Image
a, b = (Image.open(p) for p in sys.argv[1:3])
sys.exit(0 if a.mode == b.mode == "RGBA" and a.size == b.size and a.tobytes() == b.tobytes() else 1)
PY
}

# Whether an address is one that mail can reach: not this machine, not a name reserved for
# tests and examples.
reachable_address() {
  local host
  host=$(sed -n 's/^[^<>@]*[^<>@ ] <[^<>@ ]*@\([^<>@ ]*\)>$/\1/p' <<<"$1" | tr 'A-Z' 'a-z')
  [ -n "$host" ] && [[ $host == *[^.].[a-z]* ]] \
    && ! [[ $host =~ (^|\.)(localhost|localdomain|local|invalid|test|example)$ || $host =~ ^example\.(com|net|org)$ ]]
}

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
check_tree "$scratch/prefix" prefix
doc=$scratch/prefix/share/doc/apng-sampler
cmp -s "$doc/LICENSE" "$root/LICENSE" || fail "prefix: share/doc/apng-sampler/LICENSE missing or not the licence"
cmp -s "$doc/CHANGELOG.md" "$root/CHANGELOG.md" || fail "prefix: share/doc/apng-sampler/CHANGELOG.md missing"
[ ! -e "$doc/copyright" ] || fail "prefix: the Debian copyright file belongs to the package only"

(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >"$scratch/cpack.log" 2>&1) \
  || { cat "$scratch/cpack.log" >&2; fail "cpack -G DEB failed"; }
deb=$(ls "$scratch"/package/apng-sampler_*.deb)
dpkg-deb --info "$deb" >/dev/null || fail "the package is not a valid .deb"
for field in Package:apng-sampler Architecture:amd64 Section:graphics; do
  [ "$(dpkg-deb -f "$deb" "${field%%:*}")" = "${field#*:}" ] || fail "package field ${field%%:*} is not ${field#*:}"
done
dpkg-deb -f "$deb" Depends | grep -q libpng16-16 || fail "the package does not depend on libpng"
for dependency in libstb0 libfreetype6 fonts-dejavu-core; do
  dpkg-deb -f "$deb" Depends | grep -qw "$dependency" || fail "the package does not depend on $dependency"
done
maintainer=$(dpkg-deb -f "$deb" Maintainer)
reachable_address "$maintainer" || fail "the package's maintainer \"$maintainer\" is no address mail can reach"
expected=$(printf '%s\n' "${programs[@]/#/./usr/bin/}" "${programs[@]/#/./usr/share/man/man1/}" | sed 's|\(man1/.*\)$|\1.1.gz|'
           printf './usr/share/doc/apng-sampler/%s\n' README.md CHANGELOG.md copyright changelog.gz
           echo ./usr/share/lintian/overrides/apng-sampler)
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}')
[ "$(sort <<<"$expected")" = "$(sort <<<"$actual")" ] || fail "package contents differ: $(diff <(sort <<<"$expected") <(sort <<<"$actual"))"
dpkg-deb -x "$deb" "$scratch/unpacked"
check_tree "$scratch/unpacked/usr" package
doc=$scratch/unpacked/usr/share/doc/apng-sampler
# The copyright file: machine-readable, all files under the licence of LICENSE, word for word.
copyright=$doc/copyright
[ "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] \
  || fail "the package's copyright file is not in Debian's machine-readable format"
holder=$(sed -n 's/^Copyright (c) //p' "$root/LICENSE")
awk '/^Files: \*$/ {f = 1} f && /^$/ {exit} f' "$copyright" | grep -qx "Copyright: $holder" \
  || fail "the copyright file's Files: * paragraph does not name $holder"
licence_text() { sed -n '/^Permission is hereby granted/,$p' "$root/LICENSE"; }
stated_text() { awk '/^License: Expat$/ {if (seen++) f = 1; next} f && /^$/ {exit} f' "$copyright" | sed 's/^ //; s/^\.$//'; }
[ "$(licence_text)" = "$(stated_text)" ] || fail "the copyright file's Expat text differs from LICENSE: $(diff <(licence_text) <(stated_text))"
# The Debian changelog: this version, signed by the maintainer.
changelog=$(gzip -dc "$doc/changelog.gz") || fail "changelog.gz is not gzip"
version=$(dpkg-deb -f "$deb" Version)
head -n 1 <<<"$changelog" | grep -q "^apng-sampler ($version) " || fail "changelog.gz does not open with version $version"
grep -q "^ -- $maintainer  " <<<"$changelog" || fail "changelog.gz is not signed by the maintainer $maintainer"
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 || { cat "$scratch/lintian.log" >&2; fail "lintian"; }
else
  echo "install check: lintian not installed, the package not linted"
fi

# The Python client's distribution carries the licence (setuptools builds it offline).
if /usr/bin/python3 -c "import setuptools.build_meta" 2>/dev/null; then
  mkdir -p "$scratch/python/clients" "$scratch/python/dist"
  cp "$root/LICENSE" "$scratch/python/"
  cp -a "$root/clients/python" "$scratch/python/clients/"
  (cd "$scratch/python/clients/python" \
    && /usr/bin/python3 -c "import setuptools.build_meta as b, sys; b.build_sdist(sys.argv[1])" "$scratch/python/dist") \
    >"$scratch/sdist.log" 2>&1 || { cat "$scratch/sdist.log" >&2; fail "the Python client's source distribution does not build"; }
  sdist=$(ls "$scratch"/python/dist/*.tar.gz)
  tar -xzOf "$sdist" "$(basename "$sdist" .tar.gz)/LICENSE" | cmp -s - "$root/LICENSE" || fail "the Python client's distribution lacks LICENSE"
  metadata=$(tar -xzOf "$sdist" "$(basename "$sdist" .tar.gz)/PKG-INFO")
  grep -qx "License: MIT" <<<"$metadata" || fail "the Python client's metadata does not say MIT"
else
  echo "install check: setuptools not installed, the Python client's distribution not built"
fi
echo "install check: prefix, Debian package $(basename "$deb") (maintainer $maintainer) and licences passed"
