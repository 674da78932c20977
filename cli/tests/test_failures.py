"""Bad input, a failing sampler and bad command lines: a clear message, the documented exit
status, and no output file (partial or whole) left behind."""

import os
import shutil
import signal
import stat
import subprocess
import time

import pytest

import apng_fixtures
from conftest import BAD


def command_lines(path, out):
    return {
        "sample": ["sample", path, "-o", out / "x.png"],
        "sample-default-name": ["sample", path],
        "info": ["info", path],
        "sheet": ["sheet", path, "-o", out / "sheet.png"],
        "frames": ["frames", path, "-o", out / "frames"],
    }


@pytest.mark.parametrize("bad", sorted(BAD))
@pytest.mark.parametrize("command", ["sample", "sample-default-name", "info", "sheet", "frames"])
def test_bad_input_is_reported_and_leaves_nothing(run, files, tmp_path, bad, command):
    status, text = BAD[bad]
    done = run(*command_lines(files[bad], tmp_path)[command], cwd=tmp_path)
    assert done.returncode == status
    message = done.stderr.decode()
    assert message.startswith("apng-sample: ") and text in message and str(files[bad]) in message
    assert done.stdout == b""
    assert os.listdir(tmp_path) == []


def stand_in_sampler(tmp_path, name, body):
    """A script in the sampler's place, for what the real one never does on request."""
    script = tmp_path / name
    script.write_text("#!/bin/sh\n" + body + "\n")
    script.chmod(0o755)
    return script


def damaged_copy(sampler, tmp_path):
    data = bytearray(open(sampler, "rb").read())
    at = data.index(b"KSM1")
    data[at + 40] ^= 0x01  # a code byte: the checksum no longer matches
    copy = tmp_path / "damaged-sampler"
    copy.write_bytes(bytes(data))
    copy.chmod(0o755)
    return copy


def test_sampler_failures(run, sampler, files, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    cases = [
        (stand_in_sampler(tmp_path, "sleeper", "exec sleep 30"), ["--timeout", "0.5"], 70, "the sampler timed out after 0.5 s"),
        (stand_in_sampler(tmp_path, "aborter", "cat >/dev/null; exit 2"), [], 70, "the sampler aborted the run (exit status 2)"),
        (damaged_copy(sampler, tmp_path), [], 70, "is damaged"),
        (tmp_path / "nothing-here", [], 69, "cannot run the sampler"),
    ]
    for exe, extra, status, text in cases:
        done = run("--sampler", exe, *extra, files["example"], "-o", out / "x.png")
        assert (done.returncode, text in done.stderr.decode()) == (status, True), (exe, done.stderr)
        assert os.listdir(out) == []
    via_env = run(files["example"], "-o", out / "x.png", env_extra={"APNG_SAMPLER": str(damaged_copy(sampler, tmp_path))})
    assert via_env.returncode == 70 and b"is damaged" in via_env.stderr


def test_sampler_is_found_on_path_when_not_beside(companion, sampler, files, tmp_path):
    alone = tmp_path / "bin"
    alone.mkdir()
    shutil.copy(companion, alone / "apng-sample")
    path_dir = tmp_path / "path"
    path_dir.mkdir()
    env = {"PATH": "/usr/bin:/bin"}
    missing = subprocess.run([alone / "apng-sample", files["example"], "-o", tmp_path / "a.png"], capture_output=True, env=env)
    assert missing.returncode == 69 and b"neither beside this program nor on PATH" in missing.stderr
    os.symlink(sampler, path_dir / "apng-sampler")
    env["PATH"] = f"{path_dir}:/usr/bin:/bin"
    found = subprocess.run([alone / "apng-sample", files["example"], "-o", tmp_path / "a.png"], capture_output=True, env=env)
    assert found.returncode == 0, found.stderr


def test_unwritable_outputs(run, files, tmp_path):
    cases = [(tmp_path / "no" / "such" / "x.png", 73, "cannot create"),
             (files["example"], 64, "is the input file")]
    if os.path.exists("/dev/full") and stat.S_ISCHR(os.stat("/dev/full").st_mode):
        cases.append(("/dev/full", 74, "No space left on device"))  # written into, never replaced
    locked = tmp_path / "locked"
    locked.mkdir()
    locked.chmod(stat.S_IRUSR | stat.S_IXUSR)
    if not os.access(locked, os.W_OK):  # root may write anywhere
        cases.append((locked / "x.png", 73, "Permission denied"))
    for out, status, text in cases:
        done = run(files["example"], "-o", out)
        assert (done.returncode, text in done.stderr.decode()) == (status, True), (out, done.stderr)
    locked.chmod(0o755)
    assert os.listdir(locked) == [] and files["example"].read_bytes()[:4] == b"\x89PNG"
    assert not os.path.exists("/dev/full") or stat.S_ISCHR(os.stat("/dev/full").st_mode)


def test_output_through_a_symbolic_link(run, files, tmp_path):
    (tmp_path / "real.png").write_bytes(b"old")
    os.symlink("real.png", tmp_path / "link.png")
    assert run(files["example"], "-o", tmp_path / "link.png").returncode == 0
    assert os.readlink(tmp_path / "link.png") == "real.png"
    assert (tmp_path / "real.png").read_bytes()[:4] == b"\x89PNG"
    assert sorted(os.listdir(tmp_path)) == ["link.png", "real.png"]


@pytest.mark.parametrize("args", [
    ["--bogus"], ["sample"], ["x.apng", "--time", "soon"], ["x.apng", "--time", "nan"],
    ["x.apng", "--time", "inf"], ["x.apng", "--loop", "-1"], ["x.apng", "--loop", "4294967296"],
    ["sheet", "x.apng"], ["sheet", "x.apng", "-o", "s.png", "--count", "0"], ["batch", "l.txt", "--jobs", "0"],
    ["--timeout", "0", "x.apng"], [],
])
def test_usage_errors(run, tmp_path, args):
    done = run(*args, cwd=tmp_path)
    assert done.returncode == 64, (args, done.stderr)
    assert done.stderr and os.listdir(tmp_path) == []


def test_help_and_version(run):
    for args in (["--help"], ["help"], ["sheet", "--help"]):
        done = run(*args)
        assert done.returncode == 0 and b"Usage:" in done.stdout
    assert b"APNG_SAMPLER" in run("--help").stdout
    done = run("--version")
    lines = done.stdout.decode().splitlines()
    assert done.returncode == 0 and lines[0].startswith("apng-sample ")
    assert lines[1] == f"sampler: {os.path.dirname(run.companion)}/apng-sampler (beside this program)"
    lines = run("--version", env_extra={"APNG_SAMPLER": "/nonexistent"}).stdout.decode().splitlines()
    assert lines[1].startswith("sampler: none: cannot run the sampler /nonexistent (APNG_SAMPLER)")


def test_a_sampler_that_computes_other_times_is_caught(run, sampler, files, tmp_path):
    """A stand-in that answers like the real sampler but moves every later change by 1 ns:
    info and frames must refuse to print or write a timeline the sampler contradicts."""
    script = tmp_path / "skewed-sampler"
    script.write_text(f"""#!/usr/bin/python3
import struct, subprocess, sys
request = sys.stdin.buffer.read()
done = subprocess.run([{str(sampler)!r}], input=request, capture_output=True)
out = bytearray(done.stdout)
(time,) = struct.unpack_from("<d", request, len(request) - 8)
if done.returncode == 0 and time > 0:
    struct.pack_into("<d", out, 24, struct.unpack_from("<d", out, 24)[0] + 1e-9)
sys.stdout.buffer.write(out)
sys.exit(done.returncode)
""")
    script.chmod(0o755)
    for command in (["info", files["example"]], ["frames", files["example"], "-o", tmp_path / "frames"]):
        done = run("--sampler", script, *command)
        assert done.returncode == 70 and b"disagrees with the timeline" in done.stderr, done.stderr
        assert done.stdout == b""
        assert not (tmp_path / "frames").exists() or os.listdir(tmp_path / "frames") == []


def test_interrupted_frames_leave_nothing(companion, sampler, tmp_path):
    """SIGINT in the middle of frames: the staged frames and their folder are removed."""
    slow = tmp_path / "slow-sampler"
    slow.write_text(f"#!/bin/sh\nsleep 0.02\nexec {sampler}\n")
    slow.chmod(0o755)
    many = tmp_path / "many.apng"
    many.write_bytes(apng_fixtures.apng(2, 2, [(1, 100)] * 400))
    out = tmp_path / "frames"
    child = subprocess.Popen([companion, "--sampler", slow, "frames", many, "-o", out, "--jobs", "2"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and not any(os.scandir(out) if out.exists() else []):
        time.sleep(0.01)
    staged = [e.name for e in os.scandir(out)]
    time.sleep(0.3)  # frames are being staged now
    assert staged and all(name.startswith(".apng-sample-frames-") for name in staged)
    assert len(os.listdir(out / staged[0])) > 0
    child.send_signal(signal.SIGINT)
    assert child.wait(timeout=30) == -signal.SIGINT
    assert os.listdir(out) == []
