"""python3 -m apng_sampler.batch on a real Dask cluster (a dask-scheduler and dask-worker
processes on 127.0.0.1) and on a local one: the folder it writes is byte for byte the one
apng-sample batch writes for the same list, with missing and refused files among the lines,
with files sent as bytes, and when a worker is killed in the middle of the run."""

import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

import pytest

HERE = pathlib.Path(__file__).resolve().parent
SRC = HERE.parent / "src"
ROOT = HERE.parents[2]

import distributed  # noqa: F401,E402 (Debian's python3-distributed, from scripts/install-deps.sh test)


@pytest.fixture(scope="module")
def companion():
    path = os.environ.get("APNG_SAMPLE")
    if not path:
        pytest.skip("set APNG_SAMPLE to the built apng-sample (ctest does)")
    return path


def _environment(companion):
    env = dict(os.environ, PYTHONPATH=str(SRC), PYTHONDONTWRITEBYTECODE="1", APNG_SAMPLE=companion)
    return env


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    """A folder of files and a list of several hundred lines naming them by relative names:
    times, loop limits and frames of accepted files (one in a palette format, which the engine
    samples), refused files, missing files, a folder, a name with spaces, blank and comment lines."""
    folder = tmp_path_factory.mktemp("corpus")
    (folder / "in").mkdir()
    good = [ROOT / "examples" / "bouncing.apng", ROOT / "examples" / "palette.apng",
            *sorted((ROOT / "tests" / "fixtures").glob("*.apng"))]
    names = []
    for path in good:
        shutil.copy(path, folder / "in" / path.name)
        names.append(f"in/{path.name}")
    shutil.copy(good[0], folder / "in" / "with space.apng")
    (folder / "in" / "not-png.apng").write_bytes(b"GIF89a, not a PNG at all")
    (folder / "in" / "cut.apng").write_bytes(good[0].read_bytes()[:700])
    (folder / "in" / "a-folder.apng").mkdir()
    lines = ["# a batch of many kinds of lines", ""]
    for i in range(360):
        name = names[i % len(names)]
        kind = i % 9
        if kind == 0:
            lines.append(f"{name} {i % 7 * 0.13:.2f}")
        elif kind == 1:
            lines.append(f"{name} {i % 11 * 0.21:.2f} {i % 3}")
        elif kind == 2:
            lines.append(f"{name} @{i % 3}")
        elif kind == 3:
            lines.append(f"in/missing-{i % 4}.apng 0.5")
        elif kind == 4:
            lines.append("in/not-png.apng 0.1")
        elif kind == 5:
            lines.append("in/cut.apng 0.2")
        elif kind == 6:
            lines.append(f"in/with space.apng\t{i % 5 * 0.1:.1f}")
        elif kind == 7:
            lines.append("in/a-folder.apng 1")
        else:
            lines.append(f"{name} {i % 13}00ms")
        if i % 50 == 0:
            lines.append("   ")
    (folder / "list.txt").write_text("\n".join(lines) + "\n")
    return folder


def _reference(companion, corpus, name, list_name="list.txt", options=()):
    out = corpus / name
    if not out.exists():
        proc = subprocess.run([companion, "batch", list_name, "-o", name, "-j", "4", *options], cwd=corpus,
                              capture_output=True)
        assert (out / "batch-report.tsv").exists(), proc.stderr
    return out


def _folder(path):
    return {p.name: p.read_bytes() for p in sorted(pathlib.Path(path).iterdir())}


def _assert_same_folder(got, expected):
    got, expected = _folder(got), _folder(expected)
    assert got.keys() == expected.keys()
    assert got["batch-report.tsv"].decode() == expected["batch-report.tsv"].decode()
    assert [name for name in got if got[name] != expected[name]] == []


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Cluster:
    """A dask-scheduler and dask-worker processes on 127.0.0.1, each stopped by its own
    process id."""

    def __init__(self, folder, env, workers=2, threads=2):
        self.folder, self.env, self.threads = folder, env, threads
        self.address = f"tcp://127.0.0.1:{_free_port()}"
        self.processes = []
        port = self.address.rsplit(":", 1)[1]
        self.scheduler = self._start([sys.executable, "-B", "-m", "distributed.cli.dask_scheduler", "--host",
                                      "127.0.0.1", "--port", port, "--no-dashboard"], "scheduler")
        self.workers = [self.add_worker(i) for i in range(workers)]
        self.wait_for_workers(workers)

    def _start(self, command, name):
        log = open(self.folder / f"{name}.log", "wb")
        proc = subprocess.Popen(command, env=self.env, stdout=log, stderr=subprocess.STDOUT, cwd=self.folder)
        log.close()
        self.processes.append(proc)
        return proc

    def add_worker(self, i):
        local = self.folder / f"worker-{i}"
        local.mkdir(exist_ok=True)
        env = dict(self.env, TMPDIR=str(local))
        self.env, saved = env, self.env
        try:
            return self._start([sys.executable, "-B", "-m", "distributed.cli.dask_worker", self.address,
                                "--host", "127.0.0.1", "--nthreads", str(self.threads), "--no-nanny",
                                "--no-dashboard", "--local-directory", str(local)], f"worker-{i}")
        finally:
            self.env = saved

    def wait_for_workers(self, n, timeout=60):
        from distributed import Client
        with Client(self.address, timeout=timeout) as client:
            client.wait_for_workers(n, timeout=timeout)

    def stop(self):
        for proc in reversed(self.processes):
            if proc.poll() is None:
                os.kill(proc.pid, signal.SIGTERM)
        for proc in self.processes:
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.kill(proc.pid, signal.SIGKILL)
                proc.wait()


@pytest.fixture(scope="module")
def cluster(tmp_path_factory, companion):
    c = Cluster(tmp_path_factory.mktemp("cluster"), _environment(companion))
    yield c
    c.stop()


def _batch(companion, cwd, *arguments, wait=True, timeout=60):
    command = [sys.executable, "-B", "-m", "apng_sampler.batch", *arguments]
    proc = subprocess.Popen(command, cwd=cwd, env=_environment(companion), stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    if not wait:
        return proc
    try:
        out, err = proc.communicate(timeout=timeout)
    finally:
        if proc.poll() is None:
            os.kill(proc.pid, signal.SIGKILL)
            proc.communicate()
    return proc.returncode, out, err.decode()


def _reference_status(companion, corpus, name):
    proc = subprocess.run([companion, "-q", "batch", "list.txt", "-o", name + "-status", "-j", "4"], cwd=corpus,
                          capture_output=True)
    shutil.rmtree(corpus / (name + "-status"))
    return proc.returncode


@pytest.mark.parametrize("mode", [[], ["--bytes"]], ids=["shared-path", "bytes"])
def test_a_cluster_writes_the_folder_batch_writes(companion, corpus, cluster, mode):
    expected = _reference(companion, corpus, "expected")
    out = f"dask-{'-'.join(mode) or 'shared'}"
    status, _, err = _batch(companion, corpus, "list.txt", "-o", out, "--scheduler", cluster.address, *mode)
    _assert_same_folder(corpus / out, expected)
    assert status == _reference_status(companion, corpus, out) != 0
    assert "list.txt:7: cannot read in/missing-3.apng: No such file or directory" in err, err
    assert "samples:" in err


@pytest.mark.parametrize("options", [["--fit", "8x8", "--background", "checker"], ["--strict"]],
                         ids=["view", "strict"])
def test_batch_options_go_to_the_companion(companion, corpus, cluster, options):
    name = "-".join(option.strip("-") for option in options)
    expected = _reference(companion, corpus, f"expected-{name}", options=options)
    _batch(companion, corpus, "list.txt", "-o", f"dask-{name}", "--scheduler", cluster.address, "--bytes", *options)
    _assert_same_folder(corpus / f"dask-{name}", expected)
    assert _folder(expected) != _folder(_reference(companion, corpus, "expected"))


@pytest.mark.parametrize("lines,status,message", [
    ("in/bouncing.apng 0.1\nin/bouncing.apng soon\n", 65, "list.txt:2: 'soon' is not a time in seconds"),
    ("in/bouncing.apng 0.1 1 2 3\n", 65, "list.txt:1: expected FILE [TIME [LOOP]] or FILE @N"),
], ids=["bad-time", "too-many-fields"])
def test_a_bad_list_writes_nothing(companion, corpus, cluster, tmp_path, lines, status, message):
    shutil.copytree(corpus / "in", tmp_path / "in")
    (tmp_path / "list.txt").write_text(lines)
    local = subprocess.run([companion, "batch", "list.txt", "-o", "local"], cwd=tmp_path, capture_output=True)
    got, _, err = _batch(companion, tmp_path, "list.txt", "-o", "out", "--scheduler", cluster.address)
    assert (got, local.returncode) == (status, status)
    assert message in err and message in local.stderr.decode()
    assert not (tmp_path / "out").exists() and not (tmp_path / "local").exists()


def test_an_output_over_an_input_is_refused(companion, corpus, cluster, tmp_path):
    (tmp_path / "out").mkdir()
    shutil.copy(corpus / "in" / "bouncing.apng", tmp_path / "out" / "batch-report.tsv")
    (tmp_path / "list.txt").write_text("out/batch-report.tsv 0.1\n")
    status, _, err = _batch(companion, tmp_path, "list.txt", "-o", "out", "--scheduler", cluster.address)
    assert status == 64
    assert "the report out/batch-report.tsv is the input file of line 1 (out/batch-report.tsv)" in err
    assert _folder(tmp_path / "out").keys() == {"batch-report.tsv"}


def test_a_worker_killed_in_the_middle_changes_nothing(companion, corpus, tmp_path):
    expected = _reference(companion, corpus, "expected")
    cluster = Cluster(tmp_path, _environment(companion), workers=2, threads=1)
    proc = None
    try:
        proc = _batch(companion, corpus, "list.txt", "-o", "dask-killed", "--scheduler", cluster.address,
                      wait=False)
        out = corpus / "dask-killed"
        deadline = time.monotonic() + 60
        # Killed once some of its pictures are in and the report is not.
        while time.monotonic() < deadline and proc.poll() is None:
            if out.exists() and len(list(out.glob("*.png"))) >= 20:
                break
            time.sleep(0.005)
        assert proc.poll() is None and not (out / "batch-report.tsv").exists(), "the run ended before the kill"
        os.kill(cluster.workers[0].pid, signal.SIGKILL)
        cluster.workers[0].wait()
        _, err = proc.communicate(timeout=90)
        assert proc.returncode == _reference_status(companion, corpus, "killed"), err.decode()
        _assert_same_folder(out, expected)
        # The scheduler saw the worker go with tasks of its own, which ran again elsewhere.
        log = (tmp_path / "scheduler.log").read_text()
        removed = re.findall(r"Remove worker <WorkerState .*processing: (\d+)>", log)
        assert removed and int(removed[0]) > 0, log
    finally:
        if proc is not None and proc.poll() is None:
            os.kill(proc.pid, signal.SIGKILL)
            proc.wait()
        cluster.stop()


def test_a_local_cluster_without_a_scheduler(companion, corpus, tmp_path):
    lines = (corpus / "list.txt").read_text().splitlines()[:40]
    (corpus / "short.txt").write_text("\n".join(lines) + "\n")
    expected = _reference(companion, corpus, "expected-short", "short.txt")
    status, _, err = _batch(companion, corpus, "short.txt", "-o", "dask-local", "--jobs", "2", timeout=90)
    _assert_same_folder(corpus / "dask-local", expected)
    assert status != 0 and "samples:" in err


def test_progress_on_a_terminal(companion, corpus, cluster):
    import pty
    main, terminal = pty.openpty()
    try:
        proc = subprocess.Popen([sys.executable, "-B", "-m", "apng_sampler.batch", "list.txt", "-o", "dask-tty",
                                 "--scheduler", cluster.address], cwd=corpus, env=_environment(companion),
                                stdout=subprocess.DEVNULL, stderr=terminal)
        os.close(terminal)
        shown = b""
        while True:
            try:
                chunk = os.read(main, 65536)
            except OSError:  # the terminal's other end closed
                break
            if not chunk:
                break
            shown += chunk
        assert proc.wait(timeout=60) != 0
    finally:
        os.close(main)
    text = shown.decode()
    assert "sample [" in text and "/360" in text and "360/360, 160 failed" in text, text[-2000:]
    assert "\r\x1b[K" in text
