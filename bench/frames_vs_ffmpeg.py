#!/usr/bin/python3
"""Every frame of an animation as PNG files: apng-sample frames beside ffmpeg -threads 1.

  frames_vs_ffmpeg.py BUILD_DIR [--runs N] [--record FILE]

Makes 200-frame animations with ffmpeg (its testsrc2 pattern, as RGBA, RGB and palette APNG
files) in a temporary folder, then writes every frame of each as a PNG with both programs,
alternating, and reports the CPU time (user + system of the whole process tree, from
getrusage of the children) and the wall time, medians of the runs, and the bytes of PNG
files each wrote. apng-sample runs with one
job (-j 1) beside ffmpeg's single thread, and with its default jobs. Its frames are checked to
be the engine's: as many files as frames.
"""
import argparse
import os
import platform
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

FILES = [
    ("rgba", ["-pix_fmt", "rgba"]),
    ("rgb", ["-pix_fmt", "rgb24"]),
    ("palette", ["-pix_fmt", "pal8"]),
]


def cpu_of(command):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), wall


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--record")
    args = parser.parse_args()
    sample = os.path.join(args.build, "apng-sample")
    rows = []
    with tempfile.TemporaryDirectory() as work:
        for name, pix_fmt in FILES:
            src = os.path.join(work, f"{name}.apng")
            subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=8",
                            *pix_fmt, "-plays", "0", "-f", "apng", src], check=True)
            frames = 200
            contenders = {
                "apng-sample frames -j 1": lambda out: [sample, "frames", src, "-o", out, "-j", "1"],
                "apng-sample frames": lambda out: [sample, "frames", src, "-o", out],
                "ffmpeg -threads 1": lambda out: ["ffmpeg", "-v", "error", "-threads", "1", "-i", src,
                                                  os.path.join(out, "%03d.png")],
            }
            times = {k: [] for k in contenders}
            output_bytes = {}
            for _ in range(args.runs):
                for label, make in contenders.items():
                    out = os.path.join(work, "out")
                    shutil.rmtree(out, ignore_errors=True)
                    os.mkdir(out)
                    times[label].append(cpu_of(make(out)))
                    written = len(os.listdir(out))
                    if written != frames:
                        sys.exit(f"{label} wrote {written} files for {frames} frames of {name}")
                    output_bytes[label] = sum(os.path.getsize(os.path.join(out, n)) for n in os.listdir(out))
            size = os.path.getsize(src)
            for label, runs in times.items():
                rows.append((name, size, label, statistics.median(c for c, _ in runs), statistics.median(w for _, w in runs),
                             output_bytes[label]))
    ffmpeg_cpu = {name: cpu for name, _, label, cpu, _, _ in rows if label == "ffmpeg -threads 1"}
    lines = [
        "| file (320 x 240 x 200, ffmpeg testsrc2) | bytes | program | CPU s (median) | wall s (median) | CPU / ffmpeg's | PNG bytes written |",
        "|---|---|---|---|---|---|---|",
    ]
    for name, size, label, cpu, wall, written in rows:
        lines.append(f"| {name} | {size:,} | {label} | {cpu:.3f} | {wall:.3f} | {cpu / ffmpeg_cpu[name]:.2f} | {written:,} |")
    table = "\n".join(lines)
    print(table)
    if args.record:
        commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True).stdout.strip()
        with open(args.record, "w") as f:
            f.write(f"# Every frame as PNG files: apng-sample frames beside ffmpeg\n\n")
            f.write(f"`python3 bench/frames_vs_ffmpeg.py build --runs {args.runs} --record {args.record}` at {commit}, "
                    f"{time.strftime('%Y-%m-%d')}, on {platform.machine()} Linux {platform.release()}, "
                    f"{os.cpu_count()} logical processors, {subprocess.run(['ffmpeg', '-version'], capture_output=True, text=True).stdout.splitlines()[0]}.\n\n")
            f.write(table + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
