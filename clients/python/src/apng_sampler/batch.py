"""python3 -m apng_sampler.batch LIST -o DIR [--scheduler ADDRESS] [--jobs N] [--bytes]:
apng-sample batch on a Dask cluster. The folder it writes, the pictures and batch-report.tsv,
is byte for byte the one `apng-sample batch LIST -o DIR` writes.

The list is cut into tasks, each one run of the companion on a worker for one shard of the
list (`apng-sample batch --shard K/N`; see _batch_task). The tasks give back their rows and
pictures; this process, the client, writes each picture into DIR under a temporary name and
renames it in, and writes the report, in list order, the same way once every task is done.
A worker that dies takes its running tasks with it: the scheduler runs them again on
another worker, and since nothing of theirs had been written, the folder is the same.

Without --scheduler a local cluster of --jobs worker processes runs the tasks. With it, the
workers must be able to run the companion (and through it the sampler and its engine) and
import this package; they read the files by the names in the list, relative ones from this
process's working directory, which they must share at the same path. With --bytes the client
reads each file and sends its bytes with the task instead."""

from __future__ import annotations

import argparse
import errno
import fcntl
import os
import signal
import stat
import sys
import uuid
from typing import Dict, List, Optional, Set, Tuple

from ._batch_list import read_lines, samples, task_list
from ._batch_task import Task, TaskError, TaskResult, run_task, sent_file
from ._core import MAX_IMAGE_BYTES

REPORT_NAME = "batch-report.tsv"
LOCK_NAME = ".apng-sample-batch.lock"
_TASKS_PER_THREAD = 8   # enough to share the work out evenly; each task reads the list once
_USAGE, _CANTCREAT, _SOFTWARE = 64, 73, 70
_PROGRAM = "apng_sampler.batch"


class BatchFailure(Exception):
    def __init__(self, message: str, status: int) -> None:
        super().__init__(message)
        self.status = status


def _in_folder(folder: str, name: str) -> str:
    return folder + name if folder.endswith("/") else folder + "/" + name


def _write_atomically(path: str, data: bytes) -> None:
    folder, name = os.path.split(path)
    temp = os.path.join(folder, f".{name}.{uuid.uuid4().hex[:12]}.tmp")
    try:
        fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(temp, path)
    except OSError as e:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise BatchFailure(f"cannot write {path}: {e.strerror}", 74) from None


def _regular_id(path, fd: Optional[int] = None) -> Optional[Tuple[int, int]]:
    try:
        st = os.fstat(fd) if fd is not None else os.stat(path)
    except (OSError, ValueError):
        return None
    return (st.st_dev, st.st_ino) if stat.S_ISREG(st.st_mode) else None


class _FolderLock:
    """The lock apng-sample batch holds on its folder (flock on DIR/.apng-sample-batch.lock),
    so that this run and a batch of the companion never write into one folder at once."""

    def __init__(self, folder: str) -> None:
        self.path = _in_folder(folder, LOCK_NAME)
        try:
            self.fd = os.open(self.path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, 0o666)
        except OSError as e:
            raise BatchFailure(f"cannot create {self.path}: {e.strerror}", _CANTCREAT) from None
        try:
            fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError as e:
            os.close(self.fd)
            if e.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
                raise BatchFailure(f"another batch is writing into {folder} (it holds {self.path}); wait for it to "
                                   "end or choose another folder with -o", _CANTCREAT) from None
            raise BatchFailure(f"cannot lock {folder}: {e.strerror}", _CANTCREAT) from None

    def release(self) -> None:
        try:
            os.unlink(self.path)
        except OSError:
            pass
        os.close(self.fd)


class _Progress:
    """A line on a terminal's standard error: samples done of all, and how many failed."""

    def __init__(self, total: int) -> None:
        self.total, self.done, self.failed = total, 0, 0
        self.shown = sys.stderr.isatty()

    def step(self, rows: Dict[int, bytes]) -> None:
        self.done += len(rows)
        self.failed += sum(1 for row in rows.values() if row.split(b"\t")[5] != b"0")
        if self.shown:
            width = 30
            filled = width * self.done // max(1, self.total)
            sys.stderr.write(f"\r\033[Ksample [{'#' * filled}{' ' * (width - filled)}] {self.done}/{self.total}"
                             + (f", {self.failed} failed" if self.failed else ""))
            sys.stderr.flush()

    def finish(self) -> None:
        if self.shown:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()


def _arguments(argv: Optional[List[str]]) -> argparse.Namespace:
    p = argparse.ArgumentParser(
        prog="python3 -m apng_sampler.batch",
        description="apng-sample batch on a Dask cluster: the same pictures and batch-report.tsv, byte for byte.")
    p.add_argument("list", metavar="LIST", help='the list, "FILE [TIME [LOOP]]" or "FILE @N" a line (- for standard input)')
    p.add_argument("-o", "--output", required=True, metavar="DIR", help="the folder for the pictures and batch-report.tsv")
    p.add_argument("--scheduler", metavar="ADDRESS", help="a Dask scheduler, as tcp://HOST:8786 (default: a local cluster)")
    p.add_argument("-j", "--jobs", type=int, metavar="N",
                   help="worker processes of the local cluster (default: the number of cores); not with --scheduler")
    p.add_argument("--bytes", action="store_true",
                   help="send each file's bytes with its task, for workers that do not share the files' paths")
    p.add_argument("--companion", metavar="PATH", help="apng-sample on the workers (default: $APNG_SAMPLE, else PATH)")
    p.add_argument("--sampler", metavar="PATH", help="the sampler on the workers (the companion's --sampler)")
    p.add_argument("--engine", metavar="PATH", help="the engine on the workers (the companion's --engine)")
    p.add_argument("--timeout", metavar="SECONDS", help="the companion's --timeout for each sampler or engine run")
    for option in ("--fit", "--width", "--height", "--background"):
        p.add_argument(option, metavar=option[2:].upper(), help=f"the companion's batch {option}")
    p.add_argument("--enlarge", action="store_true", help="the companion's batch --enlarge")
    p.add_argument("--strict", action="store_true",
                   help="the companion's batch --strict: only what the sampler takes, any other file refused")
    p.add_argument("-q", "--quiet", action="store_true", help="no summary line")
    a = p.parse_args(argv)
    if a.jobs is not None and a.scheduler:
        p.error("--jobs sets the local cluster's size; a scheduler's workers are its own")
    if a.jobs is not None and not 1 <= a.jobs <= 256:
        p.error("--jobs takes 1 to 256")
    return a


def _companion_options(a: argparse.Namespace) -> Tuple[List[str], List[str]]:
    before = [x for option in ("sampler", "engine", "timeout") if getattr(a, option) is not None
              for x in (f"--{option}", getattr(a, option))]
    after = [x for option in ("fit", "width", "height", "background") if getattr(a, option) is not None
             for x in (f"--{option}", getattr(a, option))]
    return before, after + [f"--{flag}" for flag in ("enlarge", "strict") if getattr(a, flag)]


def _read_for_task(name: bytes) -> Optional[bytes]:
    """A file's bytes to send, or None for one this process cannot read as a whole (missing,
    not a regular file, over the sampler's limit): the companion here gives its row."""
    try:
        with open(name, "rb") as f:
            if not stat.S_ISREG(os.fstat(f.fileno()).st_mode):
                return None
            data = f.read(MAX_IMAGE_BYTES + 1)
    except OSError:
        return None
    return data if len(data) <= MAX_IMAGE_BYTES else None


class _Run:
    def __init__(self, a: argparse.Namespace, list_name: str, list_bytes: bytes, list_fd: Optional[int]) -> None:
        self.a, self.list_name = a, list_name
        self.lines = read_lines(list_bytes)
        self.samples = samples(self.lines)
        self.folder = a.output
        self.global_options, self.batch_options = _companion_options(a)
        self.cwd = os.getcwd()
        # The inputs, as files: no output may be one of them (apng-sample batch refuses the same).
        self.inputs: Dict[Tuple[int, int], str] = {}
        list_id = _regular_id(list_name, list_fd)
        if list_id:
            self.inputs[list_id] = "the list on standard input" if list_name == "-" else f"the list {list_name}"
        for line in self.samples:
            file_id = _regular_id(line.fields[0])
            if file_id and file_id not in self.inputs:
                name = line.fields[0].decode("utf-8", "surrogateescape")
                self.inputs[file_id] = f"the input file of line {line.number} ({name})"
        self.rows: Dict[int, bytes] = {}
        self.header = b""
        # --bytes: the samples whose file this process cannot read, and of those the ones whose
        # row the companion here has not given yet.
        self.local: Set[int] = set()
        self.local_pending: List[int] = []

    def check_output(self, what: str, name: str) -> str:
        path = _in_folder(self.folder, name)
        taken = self.inputs.get(_regular_id(path))
        if taken:
            raise BatchFailure(f"{what}{path} is {taken}; choose another folder with -o", _USAGE)
        return path

    def task(self, shard: int, shards: int) -> Task:
        files: Dict[int, tuple] = {}
        replaced: Dict[int, bytes] = {}
        if self.a.bytes:
            # The files are read as their task is made, so that only the tasks in flight are held.
            for index in range(shard, len(self.samples), shards):
                fields = self.samples[index].fields
                data = _read_for_task(fields[0])
                if data is None:
                    # Sent as none; its row comes from a run of the companion here.
                    self.local.add(index)
                    self.local_pending.append(index)
                files[index] = (fields[0], data)
                replaced[index] = b"\t".join([sent_file(index), *fields[1:]])
        return Task(shard, shards, task_list(self.lines, shard, shards, replaced), self.a.companion,
                    self.global_options, self.batch_options, None if self.a.bytes else self.cwd, files)

    def take(self, result: TaskResult) -> None:
        if not self.header:
            self.header = result.header
        for index, row in sorted(result.rows.items()):
            if row.split(b"\t")[5] == b"0":
                name = row.split(b"\t")[6].decode("utf-8", "surrogateescape")
                line = self.samples[index].number
                path = self.check_output(f"{self.list_name}:{line}: the output ", name)
                _write_atomically(path, result.pictures[name])
            self.rows[index] = row


def _client(a: argparse.Namespace):
    """The client of the scheduler, or of a local cluster of its own, once a worker is there."""
    import logging

    from distributed import Client, LocalCluster
    try:
        if a.scheduler:
            client = Client(a.scheduler, timeout=30)
        else:
            cluster = LocalCluster(n_workers=a.jobs or os.cpu_count() or 1, threads_per_worker=1, processes=True,
                                   dashboard_address=None, silence_logs=logging.ERROR)
            client = Client(cluster)
        client.wait_for_workers(1, timeout=60)
    except (OSError, TimeoutError) as e:
        where = f"the scheduler {a.scheduler}" if a.scheduler else "a local cluster"
        raise BatchFailure(f"cannot start on {where}: {e}", 69) from None
    return client


def run(argv: Optional[List[str]] = None) -> int:
    a = _arguments(argv)
    if a.list == "-":
        list_bytes, list_fd = sys.stdin.buffer.read(), 0
    else:
        try:
            with open(a.list, "rb") as f:
                list_bytes = f.read()
        except OSError as e:
            raise BatchFailure(f"cannot read {a.list}: {e.strerror}", 66) from None
        list_fd = None
    r = _Run(a, a.list, list_bytes, list_fd)
    r.check_output("the report ", REPORT_NAME)
    r.check_output("the lock file ", LOCK_NAME)

    client = _client(a)
    progress = None
    lock = None
    try:
        # The whole list checked once by the companion: a shard past the samples runs none.
        n = len(r.samples)
        try:
            r.header = client.submit(run_task, Task(n, n + 1, list_bytes, a.companion, r.global_options,
                                                    r.batch_options, None if a.bytes else r.cwd),
                                     key=f"apng-sampler-batch-check-{uuid.uuid4().hex}").result().header
        except TaskError as e:
            # The companion read the list on its standard input: its messages name the list "-".
            message = f"{a.list}:{e.message[2:]}" if e.message.startswith("-:") else e.message
            raise BatchFailure(message, e.status) from None
        _make_folder(r.folder)
        lock = _FolderLock(r.folder)
        progress = _Progress(n)
        threads = sum(client.nthreads().values()) or 1
        shards = max(1, min(n, _TASKS_PER_THREAD * threads))
        token = uuid.uuid4().hex
        from distributed import as_completed
        done = as_completed()
        submitted = []
        following = iter(range(shards))

        def submit_next() -> None:
            k = next(following, None)
            if k is not None:
                submitted.append(client.submit(run_task, r.task(k, shards), key=f"apng-sampler-batch-{token}-{k}"))
                done.add(submitted[-1])

        def run_local() -> None:
            # The files this process cannot read: the companion here gives their rows, as it
            # would in a batch on this machine.
            while r.local_pending:
                index = r.local_pending.pop(0)
                result = run_task(Task(index, n, task_list(r.lines, index, n, {}), a.companion, r.global_options,
                                       r.batch_options, r.cwd))
                r.take(result)
                progress.step(result.rows)

        try:
            # Twice the worker threads in flight: each has a task queued behind the one it runs.
            for _ in range(min(shards, 2 * threads)):
                submit_next()
            run_local()
            for future in done:
                result = future.result()
                for index in r.local:
                    result.rows.pop(index, None)
                r.take(result)
                progress.step(result.rows)
                submit_next()
                run_local()
        except BaseException:
            client.cancel(submitted)
            raise
        progress.finish()
        report = r.header + b"".join(r.rows[i] for i in range(n))
        _write_atomically(_in_folder(r.folder, REPORT_NAME), report)
    except KeyboardInterrupt:
        if progress:
            progress.finish()
        if lock:
            _write_interrupted_report(r)
        return 128 + signal.SIGINT
    except TaskError as e:
        raise BatchFailure(e.message, e.status) from None
    finally:
        if lock:
            lock.release()
        cluster = client.cluster
        client.close()
        if cluster is not None:
            cluster.close()
    return _summary(r)


def _write_interrupted_report(r: _Run) -> None:
    done = sorted(r.rows)
    report = r.header + b"".join(r.rows[i] for i in done) + (
        f"# incomplete: interrupted by SIGINT with {len(done)} of {len(r.samples)} samples finished; "
        "the others are not listed\n").encode()
    path = _in_folder(r.folder, REPORT_NAME)
    _write_atomically(path, report)
    print(f"{_PROGRAM}: interrupted: {len(done)} of {len(r.samples)} samples finished (report, marked "
          f"incomplete: {path})", file=sys.stderr)


def _make_folder(path: str) -> None:
    try:
        os.makedirs(path, exist_ok=True)
    except OSError as e:
        raise BatchFailure(f"cannot create the folder {path}: {e.strerror}", _CANTCREAT) from None
    if not os.path.isdir(path):
        raise BatchFailure(f"cannot create the folder {path}: it exists and is not a folder", _CANTCREAT)


def _summary(r: _Run) -> int:
    """The failures on standard error as apng-sample batch prints them, a summary line, and
    the exit status: the status of the first failed sample, in list order."""
    status, failed = 0, 0
    for index in range(len(r.samples)):
        fields = r.rows[index].split(b"\t")
        if fields[5] != b"0":
            status = status or int(fields[5])
            failed += 1
            if failed <= 20:
                message = fields[10].decode("utf-8", "replace")
                print(f"{r.list_name}:{r.samples[index].number}: {message}", file=sys.stderr)
    if failed > 20:
        print(f"... and {failed - 20} more failures", file=sys.stderr)
    if not r.a.quiet:
        n = len(r.samples)
        print(f"{n} sample{'' if n == 1 else 's'}: {n - failed} written, {failed} failed "
              f"(report: {_in_folder(r.folder, REPORT_NAME)})", file=sys.stderr)
    return status


def main(argv: Optional[List[str]] = None) -> int:
    try:
        return run(argv)
    except BatchFailure as e:
        print(f"{_PROGRAM}: {e}", file=sys.stderr)
        return e.status
    except Exception as e:  # a task that failed on its worker for other reasons, or the cluster
        print(f"{_PROGRAM}: the run failed: {type(e).__name__}: {e}", file=sys.stderr)
        return _SOFTWARE


if __name__ == "__main__":
    sys.exit(main())
