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
def test_bad_input_is_reported_and_leaves_nothing(run, files, bad_message, tmp_path, bad, command):
    status = BAD[bad][0]
    done = run(*command_lines(files[bad], tmp_path)[command], cwd=tmp_path)
    assert (done.returncode, done.stderr.decode()) == (status, f"apng-sample: {bad_message[bad]}\n")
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


@pytest.mark.parametrize("program", ["sampler", "engine"])
def test_programs_are_found_on_path_when_not_beside(companion, sampler, engine, files, tmp_path, program):
    """The companion alone in a folder: each program is looked for on PATH. sample needs the
    sampler and only asks the engine why a file is refused; info needs the engine alone."""
    alone = tmp_path / "bin"
    alone.mkdir()
    shutil.copy(companion, alone / "apng-sample")
    path_dir = tmp_path / "path"
    path_dir.mkdir()
    names = {"sampler": "apng-sampler", "engine": "apng-sampler-engine"}
    paths = {"sampler": sampler, "engine": engine}
    other = "engine" if program == "sampler" else "sampler"
    os.symlink(paths[other], path_dir / names[other])  # the other program is there all along
    env = {"PATH": f"{path_dir}:/usr/bin:/bin"}
    name = names[program]
    needs = ["info", files["example"]] if program == "engine" else [files["example"], "-o", tmp_path / "a.png"]
    missing = subprocess.run([alone / "apng-sample", *needs], capture_output=True, env=env)
    option, variable = {"sampler": ("--sampler", "APNG_SAMPLER"), "engine": ("--engine", "APNG_SAMPLER_ENGINE")}[program]
    assert missing.returncode == 69
    assert missing.stderr.decode() == (f"apng-sample: cannot find the {program} {name}: it is neither beside this program "
                                       f"nor on PATH; give its path with {option} or in {variable}\n")
    if program == "engine":
        # The sampler runs without the engine; only a refusal goes without its reason.
        assert subprocess.run([alone / "apng-sample", files["example"], "-o", tmp_path / "a.png"], env=env).returncode == 0
        refused = subprocess.run([alone / "apng-sample", files["still"], "-o", tmp_path / "b.png"], capture_output=True, env=env)
        assert refused.returncode == 65
        assert refused.stderr.decode() == (f"apng-sample: {files['still']}: refused by the sampler (the reason is unknown: "
                                           f"cannot find the engine {name}: it is neither beside this program nor on "
                                           f"PATH; give its path with --engine or in APNG_SAMPLER_ENGINE)\n")
        # Past the first play the file's loop count is needed, which the engine reads; --loop does without.
        late = subprocess.run([alone / "apng-sample", files["delays"], "-t", "100", "-o", tmp_path / "c.png"],
                              capture_output=True, env=env)
        assert late.returncode == 69
        assert late.stderr.decode() == (f"apng-sample: {files['delays']}: the file's loop count is read by the engine, "
                                        f"which cannot be found (cannot find the engine {name}: it is neither beside "
                                        "this program nor on PATH; give its path with --engine or in "
                                        "APNG_SAMPLER_ENGINE); give the loop limit with --loop\n")
        assert subprocess.run([alone / "apng-sample", files["delays"], "-t", "100", "-l", "3", "-o", tmp_path / "c.png"],
                              env=env).returncode == 0
    os.symlink(paths[program], path_dir / name)
    found = subprocess.run([alone / "apng-sample", *needs], capture_output=True, env=env)
    assert found.returncode == 0, found.stderr


def test_engine_named_by_option_or_variable(run, engine, files, tmp_path):
    """--engine and APNG_SAMPLER_ENGINE are taken before the engine beside the companion, and
    one they name that cannot run is an error even where the engine is only asked for reasons."""
    marker = tmp_path / "ran"
    logging = stand_in_sampler(tmp_path, "logging-engine", f'echo "$0" >> {marker}\nexec {engine}')
    for how in (["--engine", logging], []):
        env = {} if how else {"APNG_SAMPLER_ENGINE": str(logging)}
        for command in (["info", files["example"]], ["sample", files["still"], "-o", tmp_path / "x.png"]):
            done = run(*how, *command, env_extra=env)
            assert done.returncode == (0 if command[0] == "info" else 65), done.stderr
        assert marker.read_text().splitlines() == [str(logging)] * 2
        marker.unlink()
    for how, env, source in ((["--engine", tmp_path / "absent"], {}, "--engine"),
                             ([], {"APNG_SAMPLER_ENGINE": str(tmp_path / "absent")}, "APNG_SAMPLER_ENGINE")):
        done = run(*how, files["example"], "-o", tmp_path / "x.png", env_extra=env)
        assert (done.returncode, done.stderr.decode()) == (
            69, f"apng-sample: cannot run the engine {tmp_path / 'absent'} ({source}): No such file or directory\n")
    assert not (tmp_path / "x.png").exists()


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
    assert b"APNG_SAMPLER" in run("--help").stdout and b"APNG_SAMPLER_ENGINE" in run("--help").stdout
    done = run("--version")
    lines = done.stdout.decode().splitlines()
    assert done.returncode == 0 and lines[0].startswith("apng-sample ")
    assert lines[1] == f"sampler: {os.path.dirname(run.companion)}/apng-sampler (beside this program)"
    assert lines[2] == f"engine: {os.path.dirname(run.companion)}/apng-sampler-engine (beside this program)"
    lines = run("--version", env_extra={"APNG_SAMPLER": "/nonexistent", "APNG_SAMPLER_ENGINE": "/none"}).stdout.decode().splitlines()
    assert lines[1].startswith("sampler: none: cannot run the sampler /nonexistent (APNG_SAMPLER)")
    assert lines[2].startswith("engine: none: cannot run the engine /none (APNG_SAMPLER_ENGINE)")


# What a stand-in engine does to the real engine's records before it passes them on, and what
# the companion must say: (mutation of `records`, a list of [kind, payload], or of `raw`, the
# bytes; the exit status; the commands it applies to; the problem named).
MALFORMED = {
    "no answer": ("records = [r for r in records if r[0] != b'ANS1']", None, ("info", "frames"),
                  "it has no answer record"),
    "two answers": ("records.append(records[-1])", None, ("info", "frames"), "bytes follow the answer record"),
    "a byte after the answer": ("raw = out + b'\\0'", None, ("info", "frames"), "bytes follow the answer record"),
    "cut inside a record": ("raw = out[:-5]", None, ("info", "frames"), "it ends inside a record"),
    "a frame left out": ("del records[mode:2 * mode]", None, ("info", "frames"),
                         "frame record 2 where frame 1 was due"),
    "a frame's end moved by 1 ns": ("records[0][1] = records[0][1][:48] + struct.pack('<d', struct.unpack_from('<d', records[0][1], 48)[0] + 1e-9)",
                                    None, ("info", "frames"), "frame record 1 does not continue the timeline"),
    "a frame outside the canvas": ("records[0][1] = records[0][1][:4] + struct.pack('<I', 2047) + records[0][1][8:]", None, ("info",),
                                   "frame record 0 has fields out of range"),
    "an unknown record": ("records.insert(0, [b'XYZ1', b''])", None, ("info", "frames"),
                          "a record of unknown kind 0x315a5958"),
    "a picture before its frame": ("records[0], records[1] = records[1], records[0]", None, ("frames",),
                                   "picture record 0 does not follow its frame record"),
    "a picture cut short": ("records[1][1] = records[1][1][:-4]", None, ("frames",), "picture record 0 has a wrong size"),
    "a picture in check mode": ("records.insert(1, [b'PIX1', struct.pack('<4I', 0, 1, 1, 0) + bytes(4)])", None, ("info",),
                                "a picture record in check or regions mode"),
    "the answer counts more frames": ("a = records[-1][1]; records[-1][1] = a[:16] + struct.pack('<I', struct.unpack_from('<I', a, 16)[0] + 1) + a[20:]",
                                      None, ("info", "frames"), "the answer counts 9 frames, the records 8"),
    "an escape in the sentence": ("a = records[-1][1]; records[-1][1] = a[:-1] + b'\\x1b'", None, ("info",),
                                  "the answer's reason is not plain text"),
}
def stand_in_engine(tmp_path, engine, name, mutation, status=None):
    """The real engine, its records changed on the way out by `mutation` (Python code on
    `records`, or setting `raw` from `out`, the bytes; `mode` is the request's), and its exit
    status replaced by `status` when given."""
    script = tmp_path / name
    script.write_text(f"""#!/usr/bin/python3
import struct, subprocess, sys
request = sys.stdin.buffer.read()
mode = struct.unpack_from("<I", request, 8)[0]
done = subprocess.run([{str(engine)!r}], input=request, capture_output=True)
out, at, records, raw = done.stdout, 0, [], None
while at < len(out):
    kind, length = struct.unpack_from("<4sI", out, at)
    records.append([kind, out[at + 8:at + 8 + length]])
    at += 8 + length
{mutation}
if raw is None:
    raw = b"".join(struct.pack("<4sI", k, len(p)) + p for k, p in records)
sys.stdout.buffer.write(raw)
sys.exit({status if status is not None else "done.returncode"})
""")
    script.chmod(0o755)
    return script


def engine_commands(files, out, which):
    every = {"info": ["info", files["example"]], "frames": ["frames", files["example"], "-o", out / "frames"],
             "sheet": ["sheet", files["example"], "-o", out / "sheet.png"]}
    return [every[c] for c in which] + ([every["sheet"]] if "frames" in which else [])


@pytest.mark.parametrize("case", sorted(MALFORMED))
def test_a_malformed_engine_response_is_refused(run, engine, files, tmp_path, case):
    """Records out of kind, length, order or range: status 70 naming the problem, nothing
    printed on standard output, nothing written."""
    mutation, status, which, problem = MALFORMED[case]
    script = stand_in_engine(tmp_path, engine, "engine", mutation, status)
    out = tmp_path / "out"
    out.mkdir()
    for command in engine_commands(files, out, which):
        done = run("--engine", script, *command)
        assert done.stderr.decode() == (f"apng-sample: {files['example']}: the engine {script} wrote a malformed "
                                        f"response: {problem}\n"), command
        assert (done.returncode, done.stdout, os.listdir(out)) == (70, b"", []), command


# The same for the records of the modes behind convert (regions) and the samples of files the
# sampler rejects (sample): (mutation, command, the problem named).
KIND_AT = "at = lambda kind: [r[0] for r in records].index(kind); "
MALFORMED_MODES = {
    "a region cut short": (KIND_AT + "records[at(b'RGN1')][1] = records[at(b'RGN1')][1][:-4]", "convert",
                           "region record 0 has a wrong size"),
    "a region left out": (KIND_AT + "del records[at(b'RGN1')]", "convert",
                          "a frame record follows a frame record without its picture"),
    "a region of another size": (KIND_AT + "p = records[at(b'RGN1')][1]; records[at(b'RGN1')][1] = "
                                 "p[:4] + struct.pack('<2I', 1, (len(p) - 16) // 4) + p[12:]", "convert",
                                 "region record 0 has a wrong size"),
    "a picture in regions mode": (KIND_AT + "records.insert(at(b'RGN1'), [b'PIX1', struct.pack('<4I', 0, 1, 1, 0) + bytes(4)])",
                                  "convert", "a picture record in check or regions mode"),
    "no selection": ("records = [r for r in records if r[0] != b'SEL1']", "sample",
                     "the answer accepts the file without a selection record"),
    "a selection of another frame": (KIND_AT + "p = records[at(b'SEL1')][1]; records[at(b'SEL1')][1] = "
                                     "struct.pack('<I', struct.unpack_from('<I', p)[0] + 1) + p[4:]", "sample",
                                     "the selection record names frame 1, not the frame of the picture"),
    "two selections": (KIND_AT + "records.insert(at(b'SEL1'), records[at(b'SEL1')])", "sample",
                       "a second selection record"),
    "a second picture": (KIND_AT + "records.insert(at(b'PIX1') + 1, records[at(b'PIX1')])", "sample",
                         "picture record 0 does not follow its frame record"),
    "a selection with a refusal": (KIND_AT + "a = records[-1][1]; records[-1][1] = struct.pack('<2I', 1, 5) + a[8:]",
                                   "sample", "the answer refuses the file after a selection record"),
    "a region in sample mode": (KIND_AT + "records.insert(at(b'SEL1'), [b'RGN1', struct.pack('<4I', 0, 1, 1, 0) + bytes(4)])",
                                "sample", "a region record outside regions mode"),
}


@pytest.mark.parametrize("case", sorted(MALFORMED_MODES))
def test_malformed_region_and_sample_records(run, engine, files, tmp_path, case):
    """convert fails with status 70 and writes nothing; a sample of a file the sampler
    rejected stays refused (status 65), the reason unknown because the engine failed."""
    mutation, command, problem = MALFORMED_MODES[case]
    script = stand_in_engine(tmp_path, engine, "engine", mutation)
    example = files["example"]
    out = tmp_path / "out"
    out.mkdir()
    if command == "convert":
        done = run("--engine", script, "convert", example, out / "c.apng")
        expected = (70, f"apng-sample: {example}: the engine {script} wrote a malformed response: {problem}\n")
    else:
        refusing = tmp_path / "refusing-sampler"
        refusing.write_text("#!/bin/sh\ncat >/dev/null; exit 64\n")
        refusing.chmod(0o755)
        done = run("--engine", script, "--sampler", refusing, "sample", example, "-o", out / "x.png")
        expected = (65, f"apng-sample: {example}: refused by the sampler (the reason is unknown: the engine {script} "
                        f"wrote a malformed response: {problem})\n")
    assert (done.returncode, done.stderr.decode()) == expected
    assert (done.stdout, os.listdir(out)) == (b"", [])


def test_engine_failures(run, engine, files, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    damaged = bytearray(open(engine, "rb").read())
    damaged[damaged.index(b"KSM1") + 40] ^= 0x01
    (tmp_path / "damaged-engine").write_bytes(bytes(damaged))
    (tmp_path / "damaged-engine").chmod(0o755)
    example = files["example"]
    cases = [
        (stand_in_sampler(tmp_path, "sleeper", "exec sleep 30"), ["--timeout", "0.5"], 70,
         f"{example}: the engine timed out after 0.5 s"),
        (stand_in_engine(tmp_path, engine, "aborter", "records = records[:-1]", 2), [], 70,
         f"{example}: the engine aborted the run (exit status 2): an internal check failed"),
        (stand_in_sampler(tmp_path, "crasher", "kill -SEGV $$"), [], 70,
         f"{example}: the engine was killed by signal 11 (Segmentation fault)"),
        (stand_in_engine(tmp_path, engine, "malformed-request", "records = []", 64), [], 70,
         f"{example}: the engine {tmp_path / 'malformed-request'} refused the request as malformed (exit status 64); "
         "it is not the engine of this apng-sample"),
        (tmp_path / "damaged-engine", [], 70,
         f"the engine {tmp_path / 'damaged-engine'} is damaged (its module image fails its checksum); reinstall it"),
        (tmp_path / "not-executable", [], 69, None),
    ]
    (tmp_path / "not-executable").write_text("")
    for exe, extra, status, text in cases:
        for command in (["info", example], ["frames", example, "-o", out / "frames"], ["sheet", example, "-o", out / "s.png"]):
            done = run("--engine", exe, *extra, *command)
            assert done.returncode == status, (exe, command, done.stderr)
            if text:
                assert done.stderr.decode() == f"apng-sample: {text}\n", (exe, command)
            assert os.listdir(out) == [] and done.stdout == b""


def test_interrupted_frames_leave_nothing(companion, engine, tmp_path):
    """SIGINT in the middle of frames: the staged frames and their folder are removed."""
    slow = tmp_path / "slow-engine"
    slow.write_text(f"""#!/usr/bin/python3
import subprocess, sys, time
child = subprocess.Popen([{str(engine)!r}], stdout=subprocess.PIPE)
while chunk := child.stdout.read(4096):
    sys.stdout.buffer.write(chunk)
    sys.stdout.buffer.flush()
    time.sleep(0.02)
sys.exit(child.wait())
""")
    slow.chmod(0o755)
    many = tmp_path / "many.apng"
    many.write_bytes(apng_fixtures.apng(24, 24, [(1, 100)] * 400))
    out = tmp_path / "frames"
    child = subprocess.Popen([companion, "--engine", slow, "frames", many, "-o", out, "--jobs", "2"],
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
