#!/usr/bin/python3
"""Throughput of one batch list run by `apng-sample batch -j N` and by the Python client's
Dask runner (`python3 -m apng_sampler.batch --scheduler ...`) on a dask-scheduler with N
dask-worker processes of one thread each, all on this machine (127.0.0.1), for N in 1 2 4 8.

    /usr/bin/python3 -B bench/scale_out.py BUILD [--samples 3000] [--repeat 3]

BUILD holds apng-sample, apng-sampler and apng-sampler-engine. The list cycles over the
bundled example, the palette example and the test fixtures, times and frames, every line
accepted. Each figure is the median of --repeat runs' wall time (the Dask one from the
client's start to its end: connecting, the companion's check of the list, the tasks and
the writes); the folders of both are compared once per N, byte for byte. Prints a Markdown
table."""

import argparse
import os
import pathlib
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
SRC = ROOT / "clients" / "python" / "src"


def make_list(folder: pathlib.Path, count: int) -> pathlib.Path:
    files = [ROOT / "examples" / "bouncing.apng", ROOT / "examples" / "palette.apng",
             *sorted((ROOT / "tests" / "fixtures").glob("*.apng"))]
    lines = []
    for i in range(count):
        f = files[i % len(files)]
        lines.append(f"{f} @{i % 3}" if i % 4 == 3 else f"{f} {i % 17 * 0.09:.2f}")
    path = folder / "list.txt"
    path.write_text("\n".join(lines) + "\n")
    return path


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Cluster:
    def __init__(self, workers: int, env: dict, folder: pathlib.Path) -> None:
        self.address = f"tcp://127.0.0.1:{free_port()}"
        self.procs = []
        quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env, cwd=folder)
        self.procs.append(subprocess.Popen([sys.executable, "-B", "-m", "distributed.cli.dask_scheduler", "--host",
                                            "127.0.0.1", "--port", self.address.rsplit(":", 1)[1],
                                            "--no-dashboard"], **quiet))
        for i in range(workers):
            self.procs.append(subprocess.Popen([sys.executable, "-B", "-m", "distributed.cli.dask_worker",
                                                self.address, "--host", "127.0.0.1", "--nthreads", "1",
                                                "--no-nanny", "--no-dashboard", "--local-directory",
                                                str(folder / f"w{i}")], **quiet))
        from distributed import Client
        with Client(self.address, timeout=60) as c:
            c.wait_for_workers(workers, timeout=60)

    def stop(self) -> None:
        for p in reversed(self.procs):
            os.kill(p.pid, signal.SIGTERM)
        for p in self.procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.kill(p.pid, signal.SIGKILL)
                p.wait()


def timed(command, env, cwd) -> float:
    start = time.monotonic()
    subprocess.run(command, env=env, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def same_folder(a: pathlib.Path, b: pathlib.Path) -> bool:
    names = sorted(p.name for p in a.iterdir())
    return names == sorted(p.name for p in b.iterdir()) and all(
        (a / n).read_bytes() == (b / n).read_bytes() for n in names)


def main() -> None:
    p = argparse.ArgumentParser()
    p.add_argument("build", type=pathlib.Path)
    p.add_argument("--samples", type=int, default=3000)
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4, 8])
    a = p.parse_args()
    companion = str((a.build / "apng-sample").resolve())
    env = dict(os.environ, PYTHONPATH=str(SRC), PYTHONDONTWRITEBYTECODE="1", APNG_SAMPLE=companion)
    with tempfile.TemporaryDirectory(prefix="scale-out-") as tmp:
        folder = pathlib.Path(tmp)
        make_list(folder, a.samples)
        print(f"{a.samples} samples a run; median of {a.repeat} runs; samples per second (wall time in s)\n")
        print("| N | `apng-sample batch -j N` | Dask, N workers of 1 thread | Dask / batch | same folder |")
        print("|---|---|---|---|---|")
        for n in a.workers:
            local = [timed([companion, "-q", "batch", "list.txt", "-o", "local", "-j", str(n)], env, folder)
                     for _ in range(a.repeat)]
            cluster = Cluster(n, env, folder)
            try:
                dask = [timed([sys.executable, "-B", "-m", "apng_sampler.batch", "list.txt", "-o", "dask", "-q",
                               "--scheduler", cluster.address], env, folder) for _ in range(a.repeat)]
            finally:
                cluster.stop()
            same = same_folder(folder / "local", folder / "dask")
            tl, td = statistics.median(local), statistics.median(dask)
            print(f"| {n} | {a.samples / tl:,.0f} ({tl:.2f}) | {a.samples / td:,.0f} ({td:.2f}) | {tl / td:.2f} | "
                  f"{'yes' if same else 'NO'} |", flush=True)
            shutil.rmtree(folder / "local")
            shutil.rmtree(folder / "dask")


if __name__ == "__main__":
    main()
