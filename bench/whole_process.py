#!/usr/bin/python3
"""Whole-process benchmark: the sampler beside ffmpeg (one thread and default threads) and
Pillow on the same files, interleaved in the same run, plus the 1 x 1 floor, the worst-case
requests against the largest normal request, peak memory and page faults. Prints Markdown.

  whole_process.py --corpus DIR --build BUILD_DIR [--runs N] [--out FILE]

Every figure is the median of N runs of the whole process (spawn to reap, output to
/dev/null), timed by BUILD_DIR/bench/proc_time. The sampler gets the corpus's request, whose
time lies inside the last frame, so that it decodes and composites every frame; the peers
decode and composite every frame of the same file.
"""
import argparse
import os
import statistics
import struct
import subprocess
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
PILLOW = os.path.join(HERE, "pillow_composite.py")
PYTHON = "/usr/bin/python3"

# The reference files, found by class, maker and content so that the quick corpus has them too.
LARGEST_NORMAL = ("2048x2048x4", "code", "photo")  # four full photo-like 2048 x 2048 frames
ONE_PIXEL = ("1x1", "code", "flat")  # one 1 x 1 frame
PROBLEMS = []  # files on which the sampler did not show the last frame: the figures are void


class Runner:
    def __init__(self, build, warmup):
        self.warmup = warmup
        self.proc_time = os.path.join(build, "bench", "proc_time")
        self.sampler = os.path.join(build, "apng-sampler")
        self.stdin_reader = os.path.join(build, "bench", "stdin_reader")
        self.stdin_reader_nolibc = os.path.join(build, "bench", "stdin_reader_nolibc")
        self.stdin_reader_confined = os.path.join(build, "bench", "stdin_reader_confined")
        self.fault_probe = os.path.join(build, "bench", "page_fault_cost")

    def tools(self, apng, req):
        """Name -> (command, standard input) for every program compared on one file."""
        # "-fps_mode passthrough": one picture out for each frame in. Without it ffmpeg fills a
        # constant frame rate, and where its probe of a large file finds no rate it writes every
        # frame 10,000 times (the demuxer's 1/100,000 s time base).
        ffmpeg_tail = ["-v", "error", "-i", apng, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgba", "-"]
        return {
            "sampler": ([self.sampler], req),
            "ffmpeg -threads 1": (["ffmpeg", "-threads", "1"] + ffmpeg_tail, "/dev/null"),
            "ffmpeg": (["ffmpeg"] + ffmpeg_tail, "/dev/null"),
            "Pillow": ([PYTHON, PILLOW, apng], "/dev/null"),
        }

    def run(self, command, stdin):
        """One timed run: dict of status, wall, user, sys (seconds), rss (KiB), minflt, majflt."""
        line = subprocess.run([self.proc_time, stdin] + command, check=True, stdout=subprocess.PIPE,
                              text=True).stdout.split()
        keys = ("status", "wall", "user", "sys", "rss", "minflt", "majflt")
        return {k: (int(v) if k in ("status", "rss", "minflt", "majflt") else float(v)) for k, v in zip(keys, line)}

    def interleaved(self, commands, runs, warmup=None):
        """Runs each (command, stdin) in turn, the order rotated every round; returns a list of
        runs for each command."""
        warmup = self.warmup if warmup is None else warmup
        results = [[] for _ in commands]
        for r in range(warmup + runs):
            order = list(range(len(commands)))
            order = order[r % len(order):] + order[:r % len(order)]
            for i in order:
                m = self.run(*commands[i])
                if r >= warmup:
                    results[i].append(m)
        return results


def median(runs, key="wall"):
    return statistics.median(m[key] for m in runs)


def ms(seconds):
    v = seconds * 1e3
    return f"{v:.1f} ms" if v < 100 else f"{v:.0f} ms"


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def read_manifest(corpus):
    lines = open(os.path.join(corpus, "manifest.tsv")).read().splitlines()
    head = lines[0].split("\t")
    return [dict(zip(head, line.split("\t"))) for line in lines[1:]]


def find(manifest, key):
    return next(r for r in manifest if (r["class"], r["maker"], r["what"]) == key)


def paths(corpus, row):
    return (os.path.join(corpus, "files", row["name"] + ".apng"), os.path.join(corpus, "requests", row["name"] + ".req"))


def output_of(command, stdin):
    with open(stdin, "rb") as f:
        return subprocess.run(command, stdin=f, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)


def last_bytes(command, size):
    """Runs a command and returns how many bytes it wrote and the last `size` of them."""
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    total, tail = 0, b""
    while block := proc.stdout.read(1 << 22):
        total += len(block)
        tail = (tail + block)[-size:]
    proc.wait()
    return total, tail


def check_file(runner, row, corpus):
    """Runs each program once and compares: the sampler's selected frame and canvas against
    ffmpeg's last frame and Pillow's last picture. Returns a row of the check table; a sampler
    that fails or shows another frame than the last is noted in PROBLEMS."""
    apng, req = paths(corpus, row)
    w, h, frames = int(row["width"]), int(row["height"]), int(row["frames"])
    size = 4 * w * h
    s = output_of([runner.sampler], req)
    selected = struct.unpack("<I", s.stdout[16:20])[0] if s.returncode == 0 else None
    canvas = s.stdout[32:]
    ff_bytes, ff_last = last_bytes(runner.tools(apng, req)["ffmpeg -threads 1"][0], size)
    ff_frames = ff_bytes // size
    p = subprocess.run([PYTHON, "-c", "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                        "for i in range(im.n_frames):\n    im.seek(i)\n    im.load()\n"
                        "sys.stdout.buffer.write(im.convert('RGBA').tobytes())", apng], stdout=subprocess.PIPE)

    def compare(other):
        if len(other) != size or len(canvas) != size:
            return "n/a"
        diff = int(np.abs(np.frombuffer(canvas, np.uint8).astype(np.int16) - np.frombuffer(other, np.uint8)).max())
        return "same bytes" if diff == 0 else f"differ (max {diff})"

    if s.returncode != 0 or selected != frames - 1:
        PROBLEMS.append(f"{row['name']}: sampler exit {s.returncode}, frame {selected} of {frames}")
    return [row["name"], str(frames), f"{s.returncode}, frame {selected}", str(ff_frames),
            compare(ff_last), compare(p.stdout)]


def table(head, rows):
    out = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    out += ["| " + " | ".join(r) + " |" for r in rows]
    return "\n".join(out)


def peers_table(runner, corpus, rows, runs, log):
    head = ["file", "size × frames", "bytes", "sampler", "ffmpeg -threads 1", "ffmpeg", "Pillow",
            "÷ ffmpeg -threads 1", "÷ ffmpeg", "÷ Pillow", "sampler peak RSS", "sampler minor faults"]
    out = []
    for row in rows:
        apng, req = paths(corpus, row)
        tools = runner.tools(apng, req)
        results = dict(zip(tools, runner.interleaved(list(tools.values()), runs)))
        t = {name: median(r) for name, r in results.items()}
        bad = [name for name, r in results.items() if any(m["status"] != 0 for m in r)]
        sampler = results["sampler"]
        out.append([row["name"] + (" (exit status ≠ 0: " + ", ".join(bad) + ")" if bad else ""),
                    f"{row['width']}×{row['height']} × {row['frames']}", row["bytes"],
                    ms(t["sampler"]), ms(t["ffmpeg -threads 1"]), ms(t["ffmpeg"]), ms(t["Pillow"]),
                    f"{t['sampler'] / t['ffmpeg -threads 1']:.2f}", f"{t['sampler'] / t['ffmpeg']:.2f}",
                    f"{t['sampler'] / t['Pillow']:.2f}", mib(max(m["rss"] for m in sampler)),
                    str(int(median(sampler, "minflt")))])
        log(f"  {row['name']}: " + ", ".join(f"{k} {ms(v)}" for k, v in t.items()))
    return table(head, out)


def floor_table(runner, corpus, one_pixel, runs):
    """The 1 x 1 request beside the static readers (with and without the C library, and the one
    without it confined as the sampler confines itself), all interleaved, on the same request
    file."""
    _, req = paths(corpus, one_pixel)
    n = runs * 20
    floors = [("static reader, C library", runner.stdin_reader)]
    if os.path.exists(runner.stdin_reader_nolibc):
        floors.append(("static reader, no C library", runner.stdin_reader_nolibc))
    if os.path.exists(runner.stdin_reader_confined):
        floors.append(("static reader, no C library, confined", runner.stdin_reader_confined))
    results = runner.interleaved([([runner.sampler], req)] + [([exe], req) for _, exe in floors], n,
                                 warmup=5 * runner.warmup)
    # To the microsecond: these processes differ by tens of them.
    rows = [[name, f"{median(r) * 1e3:.3f} ms", str(int(median(r, "minflt"))), mib(median(r, "rss"))]
            for name, r in zip(["sampler, 1×1 request"] + [f for f, _ in floors], results)]
    text = table(["process (median of %d)" % n, "wall", "minor faults", "peak RSS"], rows)

    def ratio(label, a, b):
        pairs = statistics.median(x["wall"] / y["wall"] for x, y in zip(a, b))
        return (f"\n\n{label}: {median(a) / median(b):.2f} (ratio of medians), "
                f"{pairs:.2f} (median of the {n} pairwise ratios).")

    by_name = {name: r for (name, _), r in zip(floors, results[1:])}
    for name, r in by_name.items():
        text += ratio(f"Sampler ÷ {name}", results[0], r)
    # What the confinement alone adds to the bare process: no confined run can be cheaper.
    bare, confined = "static reader, no C library", "static reader, no C library, confined"
    if bare in by_name and confined in by_name:
        text += ratio(f"Confined reader ÷ {bare}", by_name[confined], by_name[bare])
    return text


def worst_table(runner, corpus, rows, largest, runs):
    _, ref_req = paths(corpus, largest)
    ref_cmd = ([runner.sampler], ref_req)
    head = ["request", "input bytes", "exit", "sampler (median of %d)" % runs, "largest normal request, same rounds",
            "ratio", "peak RSS", "minor faults", "user", "sys"]
    out = []
    for row in rows:
        _, req = paths(corpus, row)
        worst, ref = runner.interleaved([([runner.sampler], req), ref_cmd], runs)
        out.append([row["what"], row["bytes"], str(worst[0]["status"]), ms(median(worst)), ms(median(ref)),
                    f"{median(worst) / median(ref):.2f}", mib(max(m["rss"] for m in worst)),
                    str(int(median(worst, "minflt"))), ms(median(worst, "user")), ms(median(worst, "sys"))])
    return table(head, out)


def fault_section(runner, corpus, largest, runs):
    probes = []
    for _ in range(runs):
        line = subprocess.run([runner.fault_probe], check=True, stdout=subprocess.PIPE, text=True).stdout
        probes.append({k: float(v) for k, v in (kv.split("=") for kv in line.split())})
    us = statistics.median(p["small_us_per_fault"] for p in probes)
    huge_ms = statistics.median(p["huge_ms"] for p in probes)
    huge_faults = statistics.median(p["huge_faults"] for p in probes)
    small_ms = statistics.median(p["small_ms"] for p in probes)
    _, req = paths(corpus, largest)
    (big,) = runner.interleaved([([runner.sampler], req)], runs)
    faults, wall = median(big, "minflt"), median(big)
    cost = faults * us * 1e-6
    return "\n".join([
        table(["", "value"], [
            ["first touch of a 4 KiB page (64 MiB static area, median of %d)" % len(probes), f"{us:.2f} µs a fault ({ms(small_ms / 1e3)} for 16,384 pages)"],
            ["the same 64 MiB advised for transparent huge pages", f"{int(huge_faults)} faults, {ms(huge_ms / 1e3)} (median; range {ms(min(p['huge_ms'] for p in probes) / 1e3)} to {ms(max(p['huge_ms'] for p in probes) / 1e3)})"],
            ["sampler on the largest normal request: minor faults (median of %d)" % runs, str(int(faults))],
            ["their estimated cost (faults × cost a fault)", f"{ms(cost)} of {ms(wall)} wall: {100 * cost / wall:.0f} %"],
            ["sampler's system time on that request", f"{ms(median(big, 'sys'))} ({100 * median(big, 'sys') / wall:.0f} % of wall)"],
            ["sampler's peak RSS on that request", mib(max(m["rss"] for m in big))],
        ])])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--warmup", type=int, default=1, help="runs not counted, first (default 1)")
    parser.add_argument("--out")
    a = parser.parse_args()
    runner = Runner(a.build, a.warmup)
    manifest = read_manifest(a.corpus)
    normal = [r for r in manifest if r["class"] != "worst"]
    worst = [r for r in manifest if r["class"] == "worst"]
    largest, one_pixel = find(manifest, LARGEST_NORMAL), find(manifest, ONE_PIXEL)

    def log(text):
        print(text, file=sys.stderr, flush=True)

    started = time.time()
    sections = [f"Runs: median of {a.runs} after {a.warmup} warm-up run(s), the programs interleaved in every round; "
                f"corpus {a.corpus}."]
    log("checking outputs")
    sections += ["## Outputs checked", table(
        ["file", "frames", "sampler exit, selected", "ffmpeg frames written", "sampler canvas vs ffmpeg last frame",
         "vs Pillow last picture"], [check_file(runner, r, a.corpus) for r in normal])]
    log("sampler beside ffmpeg and Pillow")
    sections += ["## Whole process, every frame decoded and composited", peers_table(runner, a.corpus, normal, a.runs, log)]
    log("1 x 1 floor")
    sections += ["## A 1×1 request beside static programs that only read standard input",
                 floor_table(runner, a.corpus, one_pixel, a.runs)]
    if worst:
        log("worst cases")
        sections += ["## Worst-case requests beside the largest normal request (%s)" % largest["name"],
                     worst_table(runner, a.corpus, worst, largest, a.runs)]
    log("page faults")
    sections += ["## Page faults on the largest normal request", fault_section(runner, a.corpus, largest, a.runs)]
    sections.append(f"Measured in {time.time() - started:.0f} s.")
    text = "\n\n".join(sections) + "\n"
    print(text)
    if a.out:
        with open(a.out, "w") as f:
            f.write(text)
    if PROBLEMS:
        sys.exit("the sampler did not render the last frame of every file:\n  " + "\n  ".join(PROBLEMS))


if __name__ == "__main__":
    main()
