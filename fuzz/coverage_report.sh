#!/usr/bin/env bash
# Source-based coverage of the module code reached by fuzz corpora of the request targets.
#
#   bash fuzz/coverage_report.sh [--build DIR] [--jobs N] [TARGET=]CORPUS_DIR...
#
# Builds coverage copies of fuzz_request and fuzz_request_repaired in DIR (default build-cov,
# relative to the current folder; keep it outside the source tree): the module sources (the
# MODULE_SOURCES list of the root CMakeLists.txt, read from there), the host trap stub, the
# host streams and the target, compiled straight from this checkout with clang++-14
# -std=c++20 -O1 -g -ffp-contract=off -fprofile-instr-generate -fcoverage-mapping and linked
# with -fsanitize=fuzzer (no sanitizers: this is for counting, not for finding). The build is a
# Makefile the script writes into DIR and runs with make -jN (default 2).
#
# Each CORPUS_DIR is only read: it is copied to DIR/runs/LABEL/corpus and the target runs over
# the copy with -runs=0 -max_len=1048576 and LLVM_PROFILE_FILE=DIR/runs/LABEL/prof/%p.profraw.
# The target is TARGET when given (fuzz_request or fuzz_request_repaired), else
# fuzz_request_repaired when the path names it, else fuzz_request. LABEL is the folder's name,
# or its parent's when the folder is called corpus (/x/fuzz_request-seeded/corpus gives
# fuzz_request-seeded).
#
# Per corpus it leaves, in DIR/runs/LABEL/: LABEL.profdata (llvm-profdata-14 merge),
# report.txt (llvm-cov-14 report, per file), functions.txt (per function), show.txt
# (llvm-cov-14 show with region and branch counts), export.json (llvm-cov-14 export), all for
# the module sources only (pipeline/, png/, inflate/, frame/, checked/; not tests/, fuzz/ or
# runner/). It prints, per target, the per-file table of line, region and branch coverage with
# one column per corpus, and, where a target has two corpora, writes DIR/diff-TARGET.txt: the
# functions and regions only one of them reaches and every function, region and branch
# direction neither reaches; and DIR/none.txt: what no corpus of any target reaches.
#
# Needs clang-14, llvm-14 (llvm-profdata-14, llvm-cov-14, llvm-cxxfilt-14), zlib's headers,
# make and python3. Changes nothing in the checkout.
set -euo pipefail

BUILD=build-cov
JOBS=2
CORPORA=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) BUILD="$2"; shift 2 ;;
    --build=*) BUILD="${1#--build=}"; shift ;;
    --jobs) JOBS="$2"; shift 2 ;;
    --jobs=*) JOBS="${1#--jobs=}"; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) CORPORA+=("$1"); shift ;;
  esac
done

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mkdir -p "$BUILD"
BUILD="$(cd "$BUILD" && pwd)"
case "$BUILD/" in "$ROOT"/*) echo "coverage_report.sh: note: $BUILD lies inside the source tree" >&2 ;; esac
CXX=${CXX:-clang++-14}
PROFDATA=${PROFDATA:-llvm-profdata-14}
COV=${COV:-llvm-cov-14}

# --- the build -----------------------------------------------------------------------------
# The module sources as the root CMakeLists.txt lists them (set(MODULE_SOURCES ... )).
mapfile -t MODULE_SOURCES < <(sed -n '/^set(MODULE_SOURCES/,/^)/p' "$ROOT/CMakeLists.txt" |
                               grep -o '[A-Za-z0-9_/]*\.cpp')
[[ ${#MODULE_SOURCES[@]} -gt 0 ]] || { echo "no MODULE_SOURCES in $ROOT/CMakeLists.txt" >&2; exit 1; }
LIB_SOURCES=("${MODULE_SOURCES[@]}" checked/trap_stub_host.cpp runner/host_streams.cpp)

{
  echo "# Written by fuzz/coverage_report.sh; compiles straight from $ROOT."
  echo "ROOT := $ROOT"
  echo "CXX := $CXX"
  echo "CXXFLAGS := -std=c++20 -O1 -g -ffp-contract=off -fprofile-instr-generate -fcoverage-mapping -I\$(ROOT) -MMD -MP"
  echo "LDFLAGS := -fsanitize=fuzzer -fprofile-instr-generate"
  objs=()
  for s in "${LIB_SOURCES[@]}"; do objs+=("obj/${s%.cpp}.o"); done
  echo "OBJS := ${objs[*]}"
  echo "all: bin/fuzz_request bin/fuzz_request_repaired"
  echo "obj/%.o: \$(ROOT)/%.cpp"
  printf '\t@mkdir -p $(dir $@)\n\t$(CXX) $(CXXFLAGS) -c $< -o $@\n'
  for t in fuzz_request fuzz_request_repaired; do
    echo "bin/$t: obj/fuzz/$t.o \$(OBJS)"
    printf '\t@mkdir -p bin\n\t$(CXX) $(LDFLAGS) $^ -lz -o $@\n'
  done
  echo "-include \$(OBJS:.o=.d) obj/fuzz/fuzz_request.d obj/fuzz/fuzz_request_repaired.d"
} > "$BUILD/Makefile"
make -s -C "$BUILD" -j"$JOBS" >&2

# The module's files as the coverage mapping names them (absolute, as compiled).
mapfile -t MODULE_FILES < <(cd "$ROOT" && ls pipeline/*.cpp pipeline/*.h png/*.cpp png/*.h \
                              inflate/*.cpp inflate/*.h frame/*.cpp frame/*.h checked/*.cpp \
                              checked/*.h 2>/dev/null | sed "s|^|$ROOT/|")

# --- one run per corpus ----------------------------------------------------------------------
LABELS=()
TARGETS=()
for arg in "${CORPORA[@]}"; do
  target=""
  dir="$arg"
  if [[ "$arg" == fuzz_request=* || "$arg" == fuzz_request_repaired=* ]]; then
    target="${arg%%=*}"; dir="${arg#*=}"
  fi
  dir="${dir%/}"
  [[ -d "$dir" ]] || { echo "not a folder: $dir" >&2; exit 1; }
  if [[ -z "$target" ]]; then
    if [[ "$dir" == *fuzz_request_repaired* ]]; then target=fuzz_request_repaired; else target=fuzz_request; fi
  fi
  label="$(basename "$dir")"
  [[ "$label" == corpus ]] && label="$(basename "$(dirname "$dir")")"
  run="$BUILD/runs/$label"
  rm -rf "$run"
  mkdir -p "$run/prof"
  cp -r "$dir" "$run/corpus"   # a snapshot: the target never sees the original folder
  echo "== $label: $target over $(find "$run/corpus" -type f | wc -l) inputs" >&2
  LLVM_PROFILE_FILE="$run/prof/%p.profraw" "$BUILD/bin/$target" -runs=0 -max_len=1048576 \
    -rss_limit_mb=4096 -timeout=60 -artifact_prefix="$run/" "$run/corpus" > "$run/run.log" 2>&1 ||
    { echo "$label: the run failed (see $run/run.log)" >&2; tail -5 "$run/run.log" >&2; exit 1; }
  "$PROFDATA" merge -sparse "$run"/prof/*.profraw -o "$run/$label.profdata"
  cov_args=("$BUILD/bin/$target" -instr-profile="$run/$label.profdata")
  "$COV" report "${cov_args[@]}" "${MODULE_FILES[@]}" > "$run/report.txt"
  "$COV" report -show-functions "${cov_args[@]}" "${MODULE_FILES[@]}" > "$run/functions.txt"
  "$COV" show "${cov_args[@]}" -show-branches=count -show-line-counts-or-regions \
    -Xdemangler=llvm-cxxfilt-14 "${MODULE_FILES[@]}" > "$run/show.txt"
  "$COV" export "${cov_args[@]}" "${MODULE_FILES[@]}" > "$run/export.json"
  LABELS+=("$label")
  TARGETS+=("$target")
done

# --- the tables and the comparison -----------------------------------------------------------
python3 - "$ROOT" "$BUILD" "${#LABELS[@]}" "${LABELS[@]}" "${TARGETS[@]}" <<'PY'
import json, subprocess, sys
from collections import OrderedDict, defaultdict

root, build, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
labels, targets = sys.argv[4:4 + n], sys.argv[4 + n:4 + 2 * n]
by_target = OrderedDict()
for label, target in zip(labels, targets):
    by_target.setdefault(target, []).append(label)
MODULE_DIRS = ("pipeline/", "png/", "inflate/", "frame/", "checked/")
# Files no request reaches by construction: the reference decoder (tests and fuzz_inflate
# hold the table-driven one against it), the image's entry (the harness calls module_main)
# and the host trap stub (no input may trap). The second total leaves them out.
OFF_PATH = {"inflate/reference_inflate.cpp", "inflate/reference_huffman.cpp", "inflate/reference_bit_reader.cpp",
            "inflate/reference_fast_table.cpp", "pipeline/module_entry.cpp", "checked/trap_stub_host.cpp"}

def load(label):
    with open(f"{build}/runs/{label}/export.json") as f:
        return json.load(f)["data"][0]

def rel(path):
    return path[len(root) + 1:] if path.startswith(root + "/") else path

def is_module(path):
    return rel(path).startswith(MODULE_DIRS)

def frac(covered, count):
    return f"{covered}/{count} ({100.0 * covered / count:.1f}%)" if count else "-"

def pct(s):
    return frac(s["covered"], s["count"])

_lines = {}
def source_line(path, line):
    if path not in _lines:
        try:
            with open(f"{root}/{path}") as f:
                _lines[path] = f.read().split("\n")
        except OSError:
            _lines[path] = []
    text = _lines[path][line - 1].strip() if 0 < line <= len(_lines[path]) else ""
    return text if len(text) <= 110 else text[:107] + "..."

def demangle(names):
    out = subprocess.run(["llvm-cxxfilt-14"], input="\n".join(names), capture_output=True, text=True).stdout
    return out.split("\n")[:len(names)]

def short(name):
    name = name.split(":", 1)[1] if ".cpp:" in name.split("(")[0] else name  # file prefix of statics
    return name if len(name) <= 100 else name[:97] + "..."

def functions(data):
    counts, where = defaultdict(int), {}
    for fn in data["functions"]:
        if not fn["filenames"] or not is_module(fn["filenames"][0]):
            continue
        counts[fn["name"]] += fn["count"]
        where[fn["name"]] = (rel(fn["filenames"][0]), fn["regions"][0][0] if fn["regions"] else 0)
    return counts, where

def regions(data):
    # code regions (kind 0), keyed by file and extent, counts summed over instantiations
    counts, owner = defaultdict(int), {}
    for fn in data["functions"]:
        for r in fn["regions"]:
            path = fn["filenames"][r[5]]
            if r[7] != 0 or not is_module(path):
                continue
            key = (rel(path), r[0], r[1], r[2], r[3])
            counts[key] += r[4]
            owner.setdefault(key, fn["name"])
    return counts, owner

def branches(data):
    counts = defaultdict(lambda: [0, 0])
    for fn in data["functions"]:
        for b in fn["branches"]:
            path = fn["filenames"][b[6]]
            if not is_module(path):
                continue
            key = (rel(path), b[0], b[1], b[2], b[3])
            counts[key][0] += b[4]
            counts[key][1] += b[5]
    return counts

for target, tl in by_target.items():
    datas = {l: load(l) for l in tl}
    files = OrderedDict()
    for l in tl:
        for f in datas[l]["files"]:
            files.setdefault(rel(f["filename"]), {})[l] = f["summary"]
    print(f"\n### {target}\n")
    kinds = ("lines", "regions", "branches")
    # columns named by what follows the target's name in the label (committed, seeded, ...)
    col = {l: l[len(target) + 1:] if l.startswith(target + "-") else l for l in tl}
    head = ["file"] + [f"{k} {col[l]}" for k in kinds for l in tl]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for name in sorted(files, key=lambda p: (p.split("/")[0], p)):
        row = [name] + [pct(files[name][l][k]) if l in files[name] else "-" for k in kinds for l in tl]
        print("| " + " | ".join(row) + " |")
    def total(keep):
        cells = []
        for k in kinds:
            for l in tl:
                cov = sum(s[l][k]["covered"] for p, s in files.items() if keep(p) and l in s)
                cnt = sum(s[l][k]["count"] for p, s in files.items() if keep(p) and l in s)
                cells.append(frac(cov, cnt))
        return cells
    print("| **total** | " + " | ".join(total(lambda p: True)) + " |")
    print("| **total, request path** | " + " | ".join(total(lambda p: p not in OFF_PATH)) + " |")

    if len(tl) != 2:
        continue
    a, b = tl
    fa, where = functions(datas[a])
    fb, where_b = functions(datas[b])
    where.update({k: v for k, v in where_b.items() if k not in where})
    ra, owner = regions(datas[a])
    rb, owner_b = regions(datas[b])
    owner.update({k: v for k, v in owner_b.items() if k not in owner})
    ba, bb = branches(datas[a]), branches(datas[b])
    names = sorted(set(fa) | set(fb), key=lambda f: where[f])
    pretty = dict(zip(names, demangle(names)))
    with open(f"{build}/diff-{target}.txt", "w") as out:
        def section(title, items):
            out.write(f"## {title} ({len(items)})\n")
            for it in items:
                out.write(f"  {it}\n")
            out.write("\n")
        def fn_line(f):
            return f"{where[f][0]}:{where[f][1]} {short(pretty[f])}"
        section(f"functions only {b} reaches", [fn_line(f) for f in names if fb.get(f, 0) and not fa.get(f, 0)])
        section(f"functions only {a} reaches", [fn_line(f) for f in names if fa.get(f, 0) and not fb.get(f, 0)])
        section("functions neither reaches", [fn_line(f) for f in names if not fa.get(f, 0) and not fb.get(f, 0)])
        def reg_lines(pick):
            # one line per source line that holds such a region, with the source text
            seen, items = set(), []
            for k in sorted(set(ra) | set(rb)):
                if not pick(k) or (k[0], k[1]) in seen:
                    continue
                seen.add((k[0], k[1]))
                items.append(f"{k[0]}:{k[1]}:{k[2]}  {source_line(k[0], k[1])}")
            return items
        runs = lambda k: fa.get(owner.get(k), 0) or fb.get(owner.get(k), 0)
        section(f"regions only {b} reaches", reg_lines(lambda k: rb.get(k, 0) and not ra.get(k, 0)))
        section(f"regions only {a} reaches", reg_lines(lambda k: ra.get(k, 0) and not rb.get(k, 0)))
        section("regions neither reaches, in functions that run",
                reg_lines(lambda k: not ra.get(k, 0) and not rb.get(k, 0) and runs(k)))
        items = []
        for k in sorted(set(ba) | set(bb)):
            t = ba.get(k, [0, 0])[0] + bb.get(k, [0, 0])[0]
            f = ba.get(k, [0, 0])[1] + bb.get(k, [0, 0])[1]
            if t + f and (t == 0 or f == 0):
                src = source_line(k[0], k[1])
                items.append(f"{k[0]}:{k[1]}:{k[2]} never {'true' if t == 0 else 'false'}  {src}")
        section("branch conditions that run but go one way only, in both", items)
    print(f"\n(comparison of {a} and {b}: {build}/diff-{target}.txt)")

# What no corpus of any target reaches, over all the runs together.
if labels:
    datas = [load(l) for l in labels]
    fn_count, where, owner = defaultdict(int), {}, {}
    reg, br = defaultdict(int), defaultdict(lambda: [0, 0])
    for d in datas:
        f, w = functions(d)
        for k, v in f.items():
            fn_count[k] += v
        where.update(w)
        r, o = regions(d)
        for k, v in r.items():
            reg[k] += v
        for k, v in o.items():
            owner.setdefault(k, v)
        for k, v in branches(d).items():
            br[k][0] += v[0]
            br[k][1] += v[1]
    names = sorted(fn_count, key=lambda f: where[f])
    pretty = dict(zip(names, demangle(names)))
    with open(f"{build}/none.txt", "w") as out:
        out.write(f"# over {', '.join(labels)}\n\n")
        items = [f"{where[f][0]}:{where[f][1]} {short(pretty[f])}" for f in names
                 if not fn_count[f] and where[f][0] not in OFF_PATH]
        out.write(f"## functions no run reaches, outside the off-path files ({len(items)})\n")
        out.writelines(f"  {i}\n" for i in items)
        seen, items = set(), []
        for k in sorted(reg):
            if reg[k] or not fn_count.get(owner.get(k), 0) or (k[0], k[1]) in seen:
                continue
            seen.add((k[0], k[1]))
            items.append(f"{k[0]}:{k[1]}:{k[2]}  {source_line(k[0], k[1])}")
        out.write(f"\n## regions no run reaches, in functions that run ({len(items)})\n")
        out.writelines(f"  {i}\n" for i in items)
        items = []
        for k in sorted(br):
            t, f = br[k]
            if t + f and (t == 0 or f == 0):
                items.append(f"{k[0]}:{k[1]}:{k[2]} never {'true' if t == 0 else 'false'}  {source_line(k[0], k[1])}")
        out.write(f"\n## conditions that run but go one way only in every run ({len(items)})\n")
        out.writelines(f"  {i}\n" for i in items)
    print(f"(what no run reaches: {build}/none.txt)")
PY
