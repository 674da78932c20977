#!/usr/bin/python3
"""The bookkeeping of scripts/fuzz-long.sh: seeding the working corpora, sharing the worker
processes among the targets, reading libFuzzer's logs, and writing the summaries (TSV in the
work folder, rows in FUZZING.md).

  long_run_report.py seed DEST --committed DIR [--generated DIR]
  long_run_report.py split JOBS SHARE TARGET...
  long_run_report.py long --work DIR --date D --commit C [--record FILE] TARGET...
  long_run_report.py compare --work DIR --date D --commit C --minutes M [--record FILE] TARGET...
  long_run_report.py sections FILE

Standard library only.
"""
import argparse
import hashlib
import os
import re
import subprocess
import sys

LONG_HEADING = "## Long runs"
LONG_TEXT = (
    "Rows written by `bash scripts/fuzz-long.sh --hours 8` (options: `fuzz/README.md`). Every\n"
    "target runs in libFuzzer's fork mode (`-ignore_crashes=1 -ignore_timeouts=1\n"
    "-ignore_ooms=1`), the worker processes shared among the targets, from a fresh copy of its\n"
    "committed corpus plus, unless `--committed-only`, the generated seeds of\n"
    "`scripts/fuzz-seeds.sh`. Afterwards the corpus is minimised (`-merge=1`) and its coverage\n"
    "measured by one single-process pass over it (`-runs=0`, the `INITED` line; these counts are\n"
    "not those of the fork mode's own `cov:`). Executions are the fork mode's last count; findings\n"
    "are the crash-, leak-, timeout- and oom- files the run wrote, with the fork mode's\n"
    "oom/timeout/crash counts when they differ. `+dirty`: non-documentation files differed from\n"
    "the commit. Logs and a TSV summary stay in the work folder (`build-fuzz/long/`)."
)
LONG_HEADER = (
    "| date | commit | target | seeds (committed, or committed + generated) | time (hours × processes = CPU-hours) | executions "
    "| coverage of the merged corpus (edges / features) | merged corpus units | findings |\n"
    "|---|---|---|---|---|---|---|---|---|"
)
COMPARE_HEADING = "## Coverage from the seeds"
COMPARE_TEXT = (
    "Rows written by `bash scripts/fuzz-long.sh --compare 30`: each request target runs twice\n"
    "at the same time for the minutes given, one process each (no fork mode), from a fresh\n"
    "corpus holding the committed seeds alone and from one holding the committed seeds plus the\n"
    "generated ones, with the long runs' options. Coverage is that of a single-process pass over\n"
    "each run's final corpus (`-runs=0`); in brackets, the run's own last status line. The ratio\n"
    "is of the passes' edges, generated over committed."
)
COMPARE_HEADER = (
    "| date | commit | target | minutes | committed seeds only (edges / features) "
    "| with the generated seeds (edges / features) | ratio (edges) |\n"
    "|---|---|---|---|---|---|---|"
)

FORK_STATUS = re.compile(
    r"^#(\d+): cov: (\d+) ft: (\d+) corp: (\d+) exec/s:? (\d+) "
    r"oom/timeout/crash: (\d+)/(\d+)/(\d+) time: (\d+)s job: (\d+)")
RUN_STATUS = re.compile(r"^#(\d+)\s+\S+\s+cov: (\d+) ft: (\d+)")
INITED = re.compile(r"^#\d+\s+INITED cov: (\d+) ft: (\d+) corp: (\d+)")
FINDING_KINDS = ("crash", "leak", "timeout", "oom")


def read_lines(path):
    try:
        with open(path, errors="replace") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def read_meta(path):
    meta = {}
    for line in read_lines(path):
        key, _, value = line.partition("\t")
        meta[key] = value
    return meta


def last_match(pattern, lines):
    found = None
    for line in lines:
        m = pattern.match(line)
        if m:
            found = m
    return found


def inited(path):
    """(edges, features, units) of a -runs=0 pass, or None when its log has no INITED line."""
    m = last_match(INITED, read_lines(path))
    return tuple(int(g) for g in m.groups()) if m else None


def count_files(path):
    try:
        return sum(1 for e in os.scandir(path) if e.is_file())
    except FileNotFoundError:
        return 0


def findings(path):
    counts = dict.fromkeys(FINDING_KINDS, 0)
    try:
        names = [e.name for e in os.scandir(path) if e.is_file()]
    except FileNotFoundError:
        names = []
    for name in names:
        for kind in FINDING_KINDS:
            if name.startswith(kind + "-"):
                counts[kind] += 1
    return counts


def thousands(n):
    return "?" if n is None else f"{n:,}"


def pair(p):
    return "?" if p is None else f"{p[0]} / {p[1]}"


# --- seeding ---------------------------------------------------------------------------------

def committed_files(folder):
    """The files of a corpus folder that git holds: loose files left there by other runs are not
    the committed corpus."""
    out = subprocess.run(["git", "ls-files", "-z", "--", folder], check=True,
                         capture_output=True).stdout
    return [p for p in out.decode().split("\0") if p and os.path.isfile(p)]


def all_files(folder):
    files = []
    for root, _dirs, names in os.walk(folder):
        files.extend(os.path.join(root, n) for n in sorted(names))
    return files


def copy_by_content(files, dest, seen):
    """Copies files into dest named by the SHA-1 of their bytes, as libFuzzer names its units;
    the same bytes twice are one unit. Returns how many new units the files gave."""
    added = 0
    for path in files:
        with open(path, "rb") as f:
            data = f.read()
        name = hashlib.sha1(data).hexdigest()
        if name in seen:
            continue
        seen.add(name)
        with open(os.path.join(dest, name), "wb") as f:
            f.write(data)
        added += 1
    return added


def cmd_seed(args):
    os.makedirs(args.dest, exist_ok=True)
    seen = {e.name for e in os.scandir(args.dest)}
    committed = copy_by_content(committed_files(args.committed), args.dest, seen)
    generated = 0
    if args.generated:
        generated = copy_by_content(all_files(args.generated), args.dest, seen)
    print(committed, generated)


# --- sharing the processes -------------------------------------------------------------------

def shares(jobs, weights, targets):
    """Splits jobs worker processes among targets in proportion to their weights (largest
    remainder), each target at least one."""
    total = sum(weights[t] for t in targets)
    exact = {t: jobs * weights[t] / total for t in targets}
    given = {t: max(1, int(exact[t])) for t in targets}
    left = jobs - sum(given.values())
    for t in sorted(targets, key=lambda t: (given[t] - exact[t], targets.index(t))):
        if left <= 0:
            break
        given[t] += 1
        left -= 1
    return given


def cmd_split(args):
    weights = dict.fromkeys(args.targets, 1.0)
    for item in args.share.split():
        name, sep, value = item.partition("=")
        if not sep or name not in weights:
            sys.exit(f"--share: '{item}' is not TARGET=WEIGHT for one of: {' '.join(args.targets)}")
        try:
            weights[name] = float(value)
        except ValueError:
            sys.exit(f"--share: '{value}' is not a number")
        if not weights[name] > 0:
            sys.exit(f"--share: the weight of {name} must be above 0")
    for t, n in shares(args.jobs, weights, args.targets).items():
        print(t, n)


# --- FUZZING.md ------------------------------------------------------------------------------

def section_bounds(lines, heading):
    """(start, end) line indexes of a section: its heading to the next '## ' heading."""
    for i, line in enumerate(lines):
        if line.rstrip() == heading:
            j = i + 1
            while j < len(lines) and not lines[j].startswith("## "):
                j += 1
            return i, j
    return None


def new_section(heading, text, header):
    return [heading, ""] + text.split("\n") + [""] + header.split("\n") + [""]


def ensure_sections(lines):
    """Adds the two sections when missing: right after the introduction (before its first '## '
    heading), the long runs first."""
    if section_bounds(lines, LONG_HEADING) is None:
        at = section_bounds(lines, COMPARE_HEADING)
        if at is None:
            at = next((i for i, l in enumerate(lines) if l.startswith("## ")), len(lines))
        else:
            at = at[0]
        lines[at:at] = new_section(LONG_HEADING, LONG_TEXT, LONG_HEADER)
    if section_bounds(lines, COMPARE_HEADING) is None:
        at = section_bounds(lines, LONG_HEADING)[1]
        lines[at:at] = new_section(COMPARE_HEADING, COMPARE_TEXT, COMPARE_HEADER)
    return lines


def append_rows(lines, heading, header, rows):
    start, end = section_bounds(lines, heading)
    first = header.split("\n")[0]
    top = next((i for i in range(start, end) if lines[i].startswith(first[:12])), None)
    if top is None:
        # The section lost its table: put the header back at the section's end.
        at = end
        while at > start + 1 and not lines[at - 1].strip():
            at -= 1
        lines[at:at] = [""] + header.split("\n")
        return append_rows(lines, heading, header, rows)
    last = top
    while last + 1 < end and lines[last + 1].startswith("|"):
        last += 1
    lines[last + 1:last + 1] = rows
    return lines


def record(path, heading, header, rows):
    # A file named by --record-into that does not exist yet starts empty; its sections are
    # made below.
    lines = [""]
    if os.path.exists(path):
        with open(path) as f:
            lines = f.read().split("\n")
    lines = ensure_sections(lines)
    lines = append_rows(lines, heading, header, rows)
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(lines))
    os.replace(tmp, path)


def cmd_sections(args):
    with open(args.file) as f:
        lines = f.read().split("\n")
    with open(args.file, "w") as f:
        f.write("\n".join(ensure_sections(lines)))


def append_tsv(path, columns, rows):
    new = not os.path.exists(path)
    with open(path, "a") as f:
        if new:
            f.write("\t".join(columns) + "\n")
        for row in rows:
            f.write("\t".join(str(row[c]) for c in columns) + "\n")


# --- the long runs ---------------------------------------------------------------------------

LONG_COLUMNS = [
    "date", "commit", "target", "seeds", "committed_units", "generated_units", "processes",
    "hours", "cpu_hours", "stopped_early", "fork_exit", "executions", "exec_per_s", "fork_cov",
    "fork_ft", "fork_corpus", "merged_edges", "merged_features", "merged_units", "crash", "leak",
    "timeout", "oom", "fork_oom", "fork_timeout", "fork_crash", "max_len", "dict", "log",
]


def long_summary(work, target, date, commit):
    base = os.path.join(work, target)
    meta = read_meta(os.path.join(base, "meta.tsv"))
    fork_log = os.path.join(base, "fuzz.log")
    status = last_match(FORK_STATUS, read_lines(fork_log))
    seconds = float(meta.get("seconds", "0") or 0)
    processes = int(meta.get("processes", "1"))
    cov = inited(os.path.join(base, "coverage.log"))
    found = findings(os.path.join(base, "findings"))
    generated = int(meta.get("generated_units", "0"))
    row = {
        "date": date, "commit": commit, "target": target,
        "seeds": "committed + generated" if meta.get("generated") == "yes" else "committed",
        "committed_units": meta.get("committed_units", "0"), "generated_units": generated,
        "processes": processes, "hours": f"{seconds / 3600:.2f}",
        "cpu_hours": f"{seconds * processes / 3600:.2f}",
        "stopped_early": meta.get("stopped_early", "no"), "fork_exit": meta.get("exit", "?"),
        "executions": int(status.group(1)) if status else "",
        "exec_per_s": int(status.group(5)) if status else "",
        "fork_cov": status.group(2) if status else "", "fork_ft": status.group(3) if status else "",
        "fork_corpus": status.group(4) if status else "",
        "merged_edges": cov[0] if cov else "", "merged_features": cov[1] if cov else "",
        "merged_units": count_files(os.path.join(base, "merged")),
        "fork_oom": status.group(6) if status else "",
        "fork_timeout": status.group(7) if status else "",
        "fork_crash": status.group(8) if status else "",
        "max_len": meta.get("max_len", ""), "dict": meta.get("dict", ""), "log": fork_log,
    }
    row.update(found)
    return row


def findings_cell(row):
    files = [f"{row[k]} {k}" for k in FINDING_KINDS if row[k]]
    fork = [row["fork_oom"], row["fork_timeout"], row["fork_crash"]]
    fork_text = "/".join(str(x) for x in fork)
    same = fork == [str(row["oom"]), str(row["timeout"]), str(row["crash"])]
    if not files and (same or fork_text in ("//", "0/0/0")):
        return "none"
    text = ", ".join(files) if files else "no files"
    if not same and fork_text != "//":
        text += f" (fork mode's oom/timeout/crash: {fork_text})"
    return text


def long_row(row):
    seeds = f"committed ({row['committed_units']})"
    if row["seeds"] != "committed":
        seeds += f" + generated ({row['generated_units']})"
    time = f"{row['hours']} h × {row['processes']} = {row['cpu_hours']} CPU-h"
    if row["stopped_early"] == "yes":
        time += " (stopped early)"
    cov = "?" if row["merged_edges"] == "" else f"{row['merged_edges']} / {row['merged_features']}"
    execs = thousands(row["executions"] if row["executions"] != "" else None)
    return (f"| {row['date']} | {row['commit']} | {row['target']} | {seeds} | {time} | {execs} "
            f"| {cov} | {row['merged_units']} | {findings_cell(row)} |")


def cmd_long(args):
    rows = [long_summary(args.work, t, args.date, args.commit) for t in args.targets]
    append_tsv(os.path.join(args.work, "summary.tsv"), LONG_COLUMNS, rows)
    lines = [long_row(r) for r in rows]
    print(LONG_HEADER)
    print("\n".join(lines))
    if args.record:
        record(args.record, LONG_HEADING, LONG_HEADER, lines)
        print(f"rows added to {args.record}, section '{LONG_HEADING[3:]}'")


# --- the seeds compared ----------------------------------------------------------------------

COMPARE_COLUMNS = [
    "date", "commit", "target", "minutes", "committed_units", "generated_units",
    "committed_run_edges", "committed_run_features", "committed_edges", "committed_features",
    "committed_corpus_units", "committed_exit", "generated_run_edges", "generated_run_features",
    "generated_edges", "generated_features", "generated_corpus_units", "generated_exit",
    "ratio_edges",
]


def arm(base):
    meta = read_meta(os.path.join(base, "meta.tsv"))
    run = last_match(RUN_STATUS, read_lines(os.path.join(base, "run.log")))
    return {
        "meta": meta,
        "run": (int(run.group(2)), int(run.group(3))) if run else None,
        "pass": inited(os.path.join(base, "coverage.log")),
        "units": count_files(os.path.join(base, "corpus")),
    }


def compare_cell(a):
    text = f"{pair(a['pass'])} ({pair(a['run'])})"
    if a["meta"].get("exit", "0") != "0":
        text += f", stopped with exit {a['meta'].get('exit')} after {a['meta'].get('seconds')} s"
    return text


def cmd_compare(args):
    rows, lines = [], []
    for t in args.targets:
        c = arm(os.path.join(args.work, "compare", t, "committed"))
        g = arm(os.path.join(args.work, "compare", t, "generated"))
        ratio = (f"{g['pass'][0] / c['pass'][0]:.2f}"
                 if c["pass"] and g["pass"] and c["pass"][0] else "?")
        row = {
            "date": args.date, "commit": args.commit, "target": t, "minutes": args.minutes,
            "committed_units": c["meta"].get("committed_units", ""),
            "generated_units": g["meta"].get("generated_units", ""),
            "ratio_edges": ratio,
        }
        for name, a in (("committed", c), ("generated", g)):
            row[f"{name}_run_edges"] = a["run"][0] if a["run"] else ""
            row[f"{name}_run_features"] = a["run"][1] if a["run"] else ""
            row[f"{name}_edges"] = a["pass"][0] if a["pass"] else ""
            row[f"{name}_features"] = a["pass"][1] if a["pass"] else ""
            row[f"{name}_corpus_units"] = a["units"]
            row[f"{name}_exit"] = a["meta"].get("exit", "")
        rows.append(row)
        lines.append(f"| {args.date} | {args.commit} | {t} | {args.minutes} | {compare_cell(c)} "
                     f"| {compare_cell(g)} | {ratio} |")
    append_tsv(os.path.join(args.work, "compare.tsv"), COMPARE_COLUMNS, rows)
    print(COMPARE_HEADER)
    print("\n".join(lines))
    if args.record:
        record(args.record, COMPARE_HEADING, COMPARE_HEADER, lines)
        print(f"rows added to {args.record}, section '{COMPARE_HEADING[3:]}'")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = p.add_subparsers(dest="command", required=True)
    s = sub.add_parser("seed")
    s.add_argument("dest")
    s.add_argument("--committed", required=True)
    s.add_argument("--generated")
    s.set_defaults(func=cmd_seed)
    s = sub.add_parser("split")
    s.add_argument("jobs", type=int)
    s.add_argument("share")
    s.add_argument("targets", nargs="+")
    s.set_defaults(func=cmd_split)
    for name, func in (("long", cmd_long), ("compare", cmd_compare)):
        s = sub.add_parser(name)
        s.add_argument("--work", required=True)
        s.add_argument("--date", required=True)
        s.add_argument("--commit", required=True)
        s.add_argument("--record")
        if name == "compare":
            s.add_argument("--minutes", required=True)
        s.add_argument("targets", nargs="+")
        s.set_defaults(func=func)
    s = sub.add_parser("sections")
    s.add_argument("file")
    s.set_defaults(func=cmd_sections)
    args = p.parse_args()
    args.func(args)


if __name__ == "__main__":
    main()
