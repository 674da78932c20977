#!/usr/bin/env python3
"""The resource limits the sampler needs, measured on the real executable over the worst-case
requests (bench/worst_case write) and the bundled example, and written as a dated record:

- peak resident memory of each request (the kernel's ru_maxrss);
- the lowest address-space limit (RLIMIT_AS) at which each request still gets its answer,
  with an empty environment and with the largest one Linux passes under the usual 8 MiB stack
  limit (a quarter of it, 2 MiB);
- the lowest memory-cgroup limit at which each request still gets its answer, where a cgroup v1
  memory controller or cgroup v2 can be written here (root);
- the stack limit: the share of 300 runs of a program that only exits, and of the sampler,
  that start at each of a few small RLIMIT_STACK values with the usual random layout.

  python3 bench/limits.py [--build build] [--out bench/records/DATE-limits.md]
"""
import argparse
import datetime
import os
import platform
import resource
import subprocess
import sys
import tempfile

ANSWERED = (0, 64)  # the request was judged: the limit did not decide the outcome


def run(exe, request_path, env, before=None):
    """Exit status (negative: the signal) and peak resident KiB of one run."""
    pid = os.fork()
    if pid == 0:
        try:
            fd = os.open(request_path, os.O_RDONLY)
            os.dup2(fd, 0)
            null = os.open(os.devnull, os.O_WRONLY)
            os.dup2(null, 1)
            os.dup2(null, 2)
            if before:
                before()
            os.execve(exe, [exe], env)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    return code, usage.ru_maxrss


def lowest(works, low, high, step=4):
    """The lowest value in (low, high] at which works() holds, by bisection (works(high) holds)."""
    while high - low > step:
        mid = (low + high) // 2
        if works(mid):
            high = mid
        else:
            low = mid
    return high


def address_space_need(exe, request_path, env):
    def works(kib):
        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (kib * 1024, kib * 1024))
        return all(run(exe, request_path, env, limit)[0] in ANSWERED for _ in range(2))
    return lowest(works, 60000, 140000)


class MemoryCgroup:
    """A scratch memory cgroup beside this process's own (v1 memory controller or v2)."""

    def __init__(self):
        self.dir = None
        own = {}
        for line in open("/proc/self/cgroup"):
            number, controllers, path = line.rstrip("\n").split(":", 2)
            own[controllers] = path
        candidates = []
        if "memory" in own:
            candidates.append(("/sys/fs/cgroup/memory" + own["memory"], "memory.limit_in_bytes"))
        if "" in own:
            for root in ("/sys/fs/cgroup/unified", "/sys/fs/cgroup"):
                candidates.append((root + own[""], "memory.max"))
        for parent, control in candidates:
            path = os.path.join(parent, f"apng-limits-{os.getpid()}")
            try:
                os.mkdir(path)
            except OSError:
                continue
            if os.path.exists(os.path.join(path, control)):
                self.dir, self.control = path, control
                return
            os.rmdir(path)

    def works(self, exe, request_path, env, kib):
        # What earlier runs left charged (page cache) goes first; a limit below what is still
        # charged is refused (EBUSY), and counts as a limit too low.
        if self.control == "memory.limit_in_bytes":
            with open(os.path.join(self.dir, "memory.force_empty"), "w") as f:
                f.write("0")
        try:
            with open(os.path.join(self.dir, self.control), "w") as f:
                f.write(str(kib * 1024))
        except OSError:
            return False

        def enter():
            with open(os.path.join(self.dir, "cgroup.procs"), "w") as f:
                f.write(str(os.getpid()))
        return all(run(exe, request_path, env, enter)[0] in ANSWERED for _ in range(2))

    def close(self):
        if self.dir:
            os.rmdir(self.dir)


def stack_starts(exe, request_path, kib, runs=300):
    def limit():
        resource.setrlimit(resource.RLIMIT_STACK, (kib * 1024, kib * 1024))
    return sum(run(exe, request_path, {"A": "1"}, limit)[0] in ANSWERED for _ in range(runs))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--out")
    args = parser.parse_args()
    sampler = os.path.abspath(os.path.join(args.build, "apng-sampler"))
    empty = os.path.abspath(os.path.join(args.build, "tests", "empty-program"))
    today = datetime.date.today().isoformat()
    out = args.out or os.path.join("bench", "records", f"{today}-limits.md")

    work = tempfile.mkdtemp(prefix="apng-limits-")
    subprocess.run([os.path.join(args.build, "bench", "worst_case"), "write", work], check=True)
    cases = [line.rstrip("\n").split("\t", 1) for line in open(os.path.join(work, "index.tsv"))]
    example = os.path.join(work, "example.req")
    with open(example, "wb") as f:
        f.write(subprocess.run([os.path.join(args.build, "apng-request"), "examples/bouncing.apng", "0.35"],
                               check=True, capture_output=True).stdout)
    cases.append(["example", "the bundled example, 0.35 s"])

    # The largest environment execve accepts under an 8 MiB stack limit: 15 strings just under
    # the 128 KiB a single string may hold (a sixteenth passes the 2 MiB a quarter allows).
    big_env = {f"V{i}": "x" * (128 * 1024 - 8) for i in range(15)}
    cgroup = MemoryCgroup()
    rows = []
    for slug, name in cases:
        path = os.path.join(work, slug + ".req")
        status, rss = run(sampler, path, {})
        row = [name, str(status), f"{rss:,}", f"{address_space_need(sampler, path, {}):,}",
               f"{address_space_need(sampler, path, big_env):,}"]
        if cgroup.dir:
            row.append(f"{lowest(lambda kib: cgroup.works(sampler, path, {}, kib), 1000, 140000, 16):,}")
        rows.append(row)
        print(" | ".join(row), file=sys.stderr)
    cgroup_available = cgroup.dir is not None
    cgroup.close()

    stack_rows = []
    for kib in (4, 8, 10, 12, 16):
        stack_rows.append([f"{kib} KiB", f"{stack_starts(empty, example, kib)} of 300" if os.path.exists(empty) else "n/a",
                           f"{stack_starts(sampler, example, kib)} of 300"])

    for slug, _ in cases:
        os.unlink(os.path.join(work, slug + ".req"))
    os.unlink(os.path.join(work, "index.tsv"))
    os.rmdir(work)

    commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True).stdout.strip()
    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")), "?")
    headers = ["request", "exit", "peak resident (KiB)", "lowest RLIMIT_AS, empty environment (KiB)",
               "lowest RLIMIT_AS, 1.9 MiB environment (KiB)"]
    if cgroup_available:
        headers.append("lowest memory cgroup limit (KiB)")
    lines = [f"# Resource limits, {today}", "",
             f"`python3 bench/limits.py` on commit {commit}: {cpu}, Linux {platform.release()}, "
             f"{os.cpu_count()} CPUs. Each limit is the lowest at which two runs in a row got the "
             "request's own answer (exit 0 or 64), found by bisection.", "",
             "| " + " | ".join(headers) + " |", "|" + "---|" * len(headers)]
    lines += ["| " + " | ".join(r) + " |" for r in rows]
    if not cgroup_available:
        lines += ["", "No memory cgroup could be made here: the cgroup column is left out."]
    lines += ["", "Runs that started and answered under a stack limit (RLIMIT_STACK), the usual random layout, "
              "environment `A=1`, the bundled example:", "",
              "| stack limit | program that only exits | sampler |", "|---|---|---|"]
    lines += ["| " + " | ".join(r) + " |" for r in stack_rows]
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")
    print(f"written to {out}", file=sys.stderr)


if __name__ == "__main__":
    main()
