"""What the companion says besides its outputs: the progress bar (on a terminal only), -q, -v
and -V."""

import os
import re
import select
import subprocess

import pytest

import apng_fixtures
from conftest import companion_env
from test_batch import open_pseudo_terminal

CLEAR = b"\r\x1b[K"


def on_terminal(companion, args, cwd):
    """Runs the companion with standard error on a new pseudo-terminal; (status, what it wrote there)."""
    master, slave = open_pseudo_terminal()
    child = subprocess.Popen([companion, *map(str, args)], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=slave, env=companion_env(), cwd=cwd)
    os.close(slave)
    seen = b""
    while True:
        ready, _, _ = select.select([master], [], [], 60)
        assert ready, "no output from the companion for 60 s"
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the terminal is closed once the child has ended
            break
        if not chunk:
            break
        seen += chunk
    os.close(master)
    return child.wait(timeout=60), seen


@pytest.fixture(scope="module")
def long_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("long") / "long.png"
    path.write_bytes(apng_fixtures.apng(8, 8, [(1, 10)] * 300, num_plays=2))
    return path


def commands(long_file, folder):
    listing = folder / "list.txt"
    listing.write_text("".join(f"{long_file}\t{k / 10}\n" for k in range(12)))
    return {
        "info": (["info", long_file], b"frame"),
        "sheet": (["sheet", long_file, "-o", folder / "sheet.png"], b"frame"),
        "frames": (["frames", long_file, "-o", folder / "frames"], b"frame"),
        "batch": (["batch", listing, "-o", folder / "out"], b"samples"),
        "convert": (["convert", long_file, folder / "converted.png"], b"frame"),
    }


@pytest.mark.parametrize("command", ["info", "sheet", "frames", "batch", "convert"])
def test_progress_bar_on_a_terminal(companion, long_file, tmp_path, command):
    args, noun = commands(long_file, tmp_path)[command]
    status, seen = on_terminal(companion, args, tmp_path)
    assert status == 0, seen
    bars = [b for b in seen.split(CLEAR) if b and not b.startswith(b"apng-sample") and b"(report:" not in b]
    assert bars, seen
    for bar in bars:
        # With a total known (a batch's samples, the check of a converted file's frames, the
        # frames after the check that counts them): a bar, the count of the total and, until
        # the end, the time left.
        with_total = rb"\[[#.]{30}\] (\d+)/%s(, about [\d.]+ (ms|s|min \d+ s) left)?"
        # Otherwise the engine's frames as they come, and the time so far.
        counted = rb"\d+ frames?, [\d.]+ m?s"
        if command == "batch":
            assert re.fullmatch(with_total % rb"12 samples", bar), bar
        elif command in ("convert", "frames"):
            assert re.fullmatch(counted, bar) or re.fullmatch(with_total % rb"300 frames", bar), bar
        else:
            assert re.fullmatch(counted, bar), bar
    if command == "frames":
        assert any(re.fullmatch(with_total % rb"300 frames", bar) for bar in bars), bars
    # The bar is cleared at the end: the last thing written is the clearing, or the summary after it.
    tail = seen.rsplit(CLEAR, 1)[1]
    assert b"[" not in tail and not re.match(rb"\d+ frame", tail)
    # Nothing of it when standard error is not a terminal.
    piped = subprocess.run([companion, *map(str, args)], capture_output=True, env=companion_env(), cwd=tmp_path, timeout=120)
    assert piped.returncode == 0
    assert b"\r" not in piped.stderr and b"\x1b" not in piped.stderr and b"#" not in piped.stderr


def test_quiet_says_nothing_but_errors(companion, run, long_file, files, tmp_path):
    for args, _ in commands(long_file, tmp_path).values():
        status, seen = on_terminal(companion, ["-q", *args], tmp_path)
        assert (status, seen) == (0, b""), args
    done = run("-q", files["example"], "-t", "0.2", "-o", tmp_path / "x.png")
    assert (done.returncode, done.stdout, done.stderr) == (0, b"", b"")
    done = run("sample", "--quiet", files["example"], "-o", tmp_path / "y.png", "--json")
    assert done.returncode == 0 and done.stdout.startswith(b"{")  # asked-for output stays
    done = run("-q", files["still"], "-o", tmp_path / "z.png")
    assert done.returncode == 65 and done.stderr.startswith(b"apng-sample: ")
    assert run("-q", "-v", files["example"]).returncode == 64


def test_verbose_names_each_run(run, files, tmp_path, sampler, engine):
    done = run("-v", files["delays"], "-t", "100", "-o", tmp_path / "x.png")
    assert done.returncode == 0, done.stderr
    lines = done.stderr.decode().splitlines()
    pattern = r"apng-sample: ran the (sampler|engine) (\S+) \(([^)]*)\): [\d.]+ m?s, (answered|accepted)"
    matches = [re.fullmatch(pattern, line) for line in lines]
    assert all(matches), lines
    # Past the first play: the sample, the engine's check for the file's count (3), the sample again.
    assert [(m[1], m[3]) for m in matches] == [("sampler", "time 100 s, loop limit 1"), ("engine", "check"),
                                              ("sampler", "time 100 s, loop limit 3")]
    done = run("info", files["delays"], "--verbose")
    assert re.fullmatch(r"apng-sample: ran the engine \S+ \(check\): [\d.]+ m?s, accepted\n", done.stderr.decode())
    refused = run("-v", files["still"], "-o", tmp_path / "z.png")
    assert "ran the sampler" in refused.stderr.decode() and "rejected (exit status 64)" in refused.stderr.decode()


def test_version_short_and_long(run):
    short, long = run("-V"), run("--version")
    assert short.returncode == long.returncode == 0
    assert short.stdout == long.stdout and short.stdout.startswith(b"apng-sample ")
