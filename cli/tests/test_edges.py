"""Where outputs may land and what an interrupt leaves: an output that is an input is refused,
an interrupted run leaves no temporary file (and batch the report of what finished), one batch
at a time writes into a folder, a name as long as the file system allows is written, and a
time is read as decimal seconds only, in a batch list as on the command line."""

import csv
import io
import json
import os
import random
import shutil
import signal
import struct
import subprocess
import time
import zlib

import pytest
from PIL import Image

import apng_fixtures
from conftest import companion_env

LOCK_NAME = ".apng-sample-batch.lock"


def noisy_apng(width, height, frames, seed, colour_type=6):
    """Frames of random pixels: the sampler's pictures encode to PNGs as large as the canvas,
    so writing them takes long enough to be interrupted. Colour type 6 is RGBA, 2 RGB (which
    only the engine takes)."""
    rng = random.Random(seed)
    channels = {6: 4, 2: 3}[colour_type]
    out = apng_fixtures.PNG_SIGNATURE + apng_fixtures.chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
    out += apng_fixtures.chunk(b"acTL", struct.pack(">II", frames, 0))
    seq = 0
    for i in range(frames):
        out += apng_fixtures.chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, width, height, 0, 0, 1, 10, 0, 0))
        seq += 1
        data = zlib.compress(b"".join(b"\x00" + rng.randbytes(channels * width) for _ in range(height)), 1)
        if i == 0:
            out += apng_fixtures.chunk(b"IDAT", data)
        else:
            out += apng_fixtures.chunk(b"fdAT", struct.pack(">I", seq) + data)
            seq += 1
    return out + apng_fixtures.chunk(b"IEND", b"")


def leftovers(root):
    """Temporaries, staging folders and lock files anywhere under root."""
    found = []
    for folder, dirs, names in os.walk(root):
        found += [os.path.join(folder, n) for n in dirs + names if n.startswith(".apng-sample-") or ".partial-" in n]
    return found


def tree(root):
    return sorted(os.path.relpath(os.path.join(d, n), root) for d, dirs, names in os.walk(root) for n in dirs + names)


# --- an output that is an input ---------------------------------------------------------------

# Each case builds its folder d (holding in.apng, a copy of the example, and sub/) and returns
# the command line, the file that must stay as it is (also the command's standard input), and
# what the message says.

def _same_name(command):
    return lambda d: ([command, d / "in.apng", "-o", d / "in.apng"], d / "in.apng", f"the output {d}/in.apng is the input file")


def _sample_from_standard_input(d):
    return ["sample", "-", "-o", d / "in.apng"], d / "in.apng", "is the file on standard input"


def _sheet_other_spelling(d):
    return ["sheet", d / "in.apng", "-o", f"{d}/./sub/../in.apng"], d / "in.apng", "is the input file"


def _sheet_through(link):
    def build(d):
        (os.symlink if link == "symbolic" else os.link)(d / "in.apng", d / "other.png")
        return ["sheet", d / "in.apng", "-o", d / "other.png"], d / "in.apng", f"the output {d}/other.png is the input file"
    return build


def _frames_over_input(link):
    def build(d):
        out = d / "frames"
        out.mkdir()
        # The example's frame 1 starts at 0.1 s: every frame's name is checked, not only the first.
        name = "frame-0001-0.100s.png" if link else "frame-0000-0.000s.png"
        if link:
            os.link(d / "in.apng", out / name)
        else:
            shutil.copy(d / "in.apng", out / name)
        source = d / "in.apng" if link else out / name
        return ["frames", source, "-o", out], out / name, f"the output {out}/{name} is the input file"
    return build


def _batch_report_over_list(how):
    def build(d):
        out = d / "out"
        out.mkdir()
        listing = out / "batch-report.tsv"
        listing.write_text(f"{d / 'in.apng'} 0.35\n")
        if how == "symbolic link":
            os.replace(listing, d / "list.txt")
            os.symlink(d / "list.txt", listing)
            listing = d / "list.txt"
        source = "-" if how == "standard input" else listing
        return ["batch", source, "-o", out], listing, f"the report {out}/batch-report.tsv is the list"
    return build


def _batch_picture_over_input(link):
    def build(d):
        out = d / "out"
        out.mkdir()
        listing = d / "list.txt"
        if link:
            # Line 1's picture, 0000-in-0.35s.png, is a hard link to the file line 1 samples.
            victim = out / "0000-in-0.35s.png"
            os.link(d / "in.apng", victim)
            listing.write_text(f"{d / 'in.apng'} 0.35\n")
            return ["batch", listing, "-o", out], victim, f"{listing}:1: the output {victim} is the input file of line 1"
        # Line 2's picture is 0001-in-0s.png, the very file line 1 names.
        victim = out / "0001-in-0s.png"
        shutil.copy(d / "in.apng", victim)
        listing.write_text(f"{victim} 0.1\n{d / 'in.apng'}\n")
        return ["batch", listing, "-o", out], victim, f"{listing}:2: the output {victim} is the input file of line 1"
    return build


OVER_INPUT = {
    "sample, same name": _same_name("sample"),
    "sample, input on standard input": _sample_from_standard_input,
    "sheet, same name": _same_name("sheet"),
    "sheet, other spelling": _sheet_other_spelling,
    "sheet, symbolic link": _sheet_through("symbolic"),
    "sheet, hard link": _sheet_through("hard"),
    "frames, input in the folder under a frame's name": _frames_over_input(link=False),
    "frames, a frame's name a hard link to the input": _frames_over_input(link=True),
    "batch, report is the list": _batch_report_over_list("same name"),
    "batch, report is a link to the list": _batch_report_over_list("symbolic link"),
    "batch, report is the list on standard input": _batch_report_over_list("standard input"),
    "batch, a picture is another line's input": _batch_picture_over_input(link=False),
    "batch, a picture is a hard link to its input": _batch_picture_over_input(link=True),
}


@pytest.mark.parametrize("case", sorted(OVER_INPUT))
def test_an_output_that_is_an_input_is_refused(run, files, tmp_path, case):
    (tmp_path / "sub").mkdir()
    shutil.copy(files["example"], tmp_path / "in.apng")
    args, victim, text = OVER_INPUT[case](tmp_path)
    before = victim.read_bytes()
    listing_before = tree(tmp_path)
    with open(victim, "rb") as stdin:
        done = subprocess.run([run.companion, *map(str, args)], stdin=stdin, capture_output=True, env=companion_env(), timeout=60)
    assert done.returncode == 64, (case, done.stderr)
    message = done.stderr.decode()
    assert message.startswith("apng-sample: ") and text in message and "choose another" in message, message
    assert victim.read_bytes() == before
    assert tree(tmp_path) == listing_before  # nothing written, nothing created


# --- interrupts -------------------------------------------------------------------------------

BATCH_SAMPLES = 32


@pytest.fixture(scope="module")
def noisy(tmp_path_factory):
    d = tmp_path_factory.mktemp("noisy")
    paths = {"large": d / "large.apng", "small": d / "small.apng", "many": d / "many.apng"}
    paths["large"].write_bytes(noisy_apng(1536, 1024, 1, seed=1))  # a 6 MiB picture
    paths["small"].write_bytes(noisy_apng(1024, 512, 2, seed=2))   # 2 MiB pictures
    paths["many"].write_bytes(noisy_apng(192, 192, 48, seed=3))    # 48 frames
    listing = d / "list.txt"
    listing.write_text("".join(f"{paths['small']} {0.1 * (i % 2)}\n" for i in range(BATCH_SAMPLES)))
    paths["list"] = listing
    # The sampler refuses RGB files, so each of these samples is a sampler run and then the
    # engine's, which decodes up to 63 frames: most of a sample's time is the engine's.
    paths["rgb"] = d / "rgb.apng"
    paths["rgb"].write_bytes(noisy_apng(256, 256, 64, seed=4, colour_type=2))
    rgb_listing = d / "rgb-list.txt"
    rgb_listing.write_text("".join(f"{paths['rgb']} {3.1 * (i % 3)}\n" for i in range(BATCH_SAMPLES)))
    paths["rgb-list"] = rgb_listing
    return paths


INTERRUPTED = {
    # command -> (arguments in a fresh folder, trials)
    "sample": (lambda n: ["sample", n["large"], "-o", "out.png"], 8),
    "sheet": (lambda n: ["sheet", n["many"], "-o", "sheet.png", "--count", "16", "--columns", "4", "-j", "8"], 8),
    "frames": (lambda n: ["frames", n["many"], "-o", "frames", "-j", "8"], 8),
    "batch": (lambda n: ["batch", n["list"], "-o", "out", "-j", "8"], 30),
    "batch-through-the-engine": (lambda n: ["batch", n["rgb-list"], "-o", "out", "-j", "8"], 30),
}


def check_interrupted_batch(out, reference, total, finished):
    """What an interrupted batch leaves: finished pictures, whole, and a report listing exactly
    them, in list order, ending with the incomplete line (or the whole report, when the signal
    came after it was written)."""
    pictures = sorted(n for n in os.listdir(out) if n.endswith(".png")) if out.exists() else []
    report_path = out / "batch-report.tsv"
    if not report_path.exists():
        assert pictures == [] and not finished  # interrupted before the first sample started
        return
    text = report_path.read_text()
    lines = text.splitlines()
    if not finished and lines[-1].startswith("# incomplete: interrupted by SIGINT with "):
        rows = list(csv.DictReader(io.StringIO("\n".join(lines[:-1]) + "\n"), delimiter="\t"))
        assert lines[-1] == f"# incomplete: interrupted by SIGINT with {len(rows)} of {total} samples finished; the others are not listed"
    else:
        rows = list(csv.DictReader(io.StringIO(text), delimiter="\t"))
        assert len(rows) == total
    indices = [int(r["index"]) for r in rows]
    assert indices == sorted(indices)
    assert all(r["status"] == "0" for r in rows)
    assert sorted(r["output"] for r in rows) == pictures
    for name in pictures:
        assert (out / name).read_bytes() == reference[name]


@pytest.mark.parametrize("command", sorted(INTERRUPTED))
def test_an_interrupt_leaves_no_temporary(companion, noisy, tmp_path, command):
    """SIGINT to the whole process group at delays spread over a run: the process ends by
    SIGINT, no temporary, staging folder or lock file stays, and what was written is whole.
    A run that ended before the signal came (a busy machine runs faster or slower than the
    timed runs) must have written everything."""
    make_args, trials = INTERRUPTED[command]
    args = [str(a) for a in make_args(noisy)]
    env = companion_env()

    # Uninterrupted runs: the outputs to compare with, and the run's length.
    durations = []
    for k in range(2):
        ref = tmp_path / f"reference-{k}"
        ref.mkdir()
        start = time.monotonic()
        done = subprocess.run([companion, *args], cwd=ref, env=env, capture_output=True, timeout=120)
        durations.append(time.monotonic() - start)
        assert done.returncode == 0, done.stderr
    ref = tmp_path / "reference-0"
    reference = {os.path.relpath(os.path.join(d, n), ref): open(os.path.join(d, n), "rb").read()
                 for d, _, names in os.walk(ref) for n in names}
    batch = command.startswith("batch")
    out_name = "out" if batch else {"sample": "out.png", "sheet": "sheet.png", "frames": "frames"}[command]
    if batch:
        reference = {k[len("out/"):]: v for k, v in reference.items() if k.endswith(".png")}
    span = 0.6 * min(durations)

    # The delays sweep the timed run's length; a run that ends before its signal (the machine
    # got faster than during the timed runs) pulls the sweep earlier, and the sweep goes on
    # until half the trials were interrupted, within four times the trials.
    interrupted = 0
    trial = -1
    while trial + 1 < trials or (interrupted < trials // 2 and trial + 1 < 4 * trials):
        trial += 1
        work = tmp_path / f"trial-{trial}"
        work.mkdir()
        child = subprocess.Popen([companion, *args], cwd=work, env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, start_new_session=True)
        time.sleep(span * (trial % trials) / (trials - 1))
        os.killpg(child.pid, signal.SIGINT)
        _, err = child.communicate(timeout=60)
        assert child.returncode in (-signal.SIGINT, 0), (trial, child.returncode, err)
        interrupted += child.returncode == -signal.SIGINT
        finished = child.returncode == 0
        assert leftovers(work) == [], trial
        out = work / out_name
        if batch:
            check_interrupted_batch(out, reference, BATCH_SAMPLES, finished)
        elif command == "frames":
            # All the frames or none, each whole.
            names = sorted(os.listdir(out)) if out.exists() else []
            every = sorted(k[len("frames/"):] for k in reference)
            assert names == every if finished else names in ([], every), trial
            for name in names:
                assert (out / name).read_bytes() == reference[f"frames/{name}"]
        elif finished or out.exists():
            assert out.read_bytes() == reference[out_name], trial
        shutil.rmtree(work)
        if finished:
            span *= 0.7
    assert interrupted >= trials // 2, "the runs ended before the signal: the timed runs were slow"


# --- one batch at a time in a folder ----------------------------------------------------------

def held_batch(companion, tmp_path, name, out):
    """A batch whose first sample reads a named pipe: it holds its folder until the pipe is fed."""
    fifo = tmp_path / f"{name}.apng"
    os.mkfifo(fifo)
    listing = tmp_path / f"{name}.txt"
    listing.write_text(f"{fifo} 0.35\n")
    child = subprocess.Popen([companion, "batch", listing, "-o", out, "-j", "1"], env=companion_env(),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return child, fifo


def feed(fifo, data):
    """Feeds a batch that opened the pipe; False when none did (it exited without reading)."""
    try:
        fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
    except OSError:
        return False
    os.set_blocking(fd, True)
    os.write(fd, data)
    os.close(fd)
    return True


def test_two_batches_into_one_folder(companion, files, tmp_path):
    """Started together: one runs, the other is refused at once (status 73) and writes
    nothing; after a batch killed by SIGKILL, the next one runs."""
    out = tmp_path / "out"
    out.mkdir()
    data = files["example"].read_bytes()
    started = []
    try:
        first, first_fifo = held_batch(companion, tmp_path, "first", out)
        started.append(first)
        second, second_fifo = held_batch(companion, tmp_path, "second", out)
        started.append(second)
        deadline = time.monotonic() + 30
        while first.poll() is None and second.poll() is None:
            assert time.monotonic() < deadline, "neither batch was refused"
            time.sleep(0.01)
        refused, winner, winner_fifo = (first, second, second_fifo) if first.poll() is not None else (second, first, first_fifo)
        _, err = refused.communicate(timeout=30)
        assert refused.returncode == 73, err
        assert f"apng-sample: another batch is writing into {out} (it holds {out}/{LOCK_NAME}); " \
               "wait for it to end or choose another folder with -o" in err.decode()
        assert winner.poll() is None  # still waiting on its pipe, holding the folder
        assert sorted(os.listdir(out)) == [LOCK_NAME]
        deadline = time.monotonic() + 30
        while not feed(winner_fifo, data):
            assert time.monotonic() < deadline
            time.sleep(0.01)
        _, err = winner.communicate(timeout=60)
        assert winner.returncode == 0, err
        assert err.decode().endswith(f"1 sample: 1 written (report: {out}/batch-report.tsv)\n")
        assert sorted(os.listdir(out)) == ["0000-" + winner_fifo.stem + "-0.35s.png", "batch-report.tsv"]
        rows = list(csv.DictReader(io.StringIO((out / "batch-report.tsv").read_text()), delimiter="\t"))
        assert [r["file"] for r in rows] == [str(winner_fifo)]

        # A batch killed while it holds the folder leaves its lock file, but no lock.
        killed, _ = held_batch(companion, tmp_path, "killed", out)
        started.append(killed)
        deadline = time.monotonic() + 30
        while not (out / LOCK_NAME).exists():  # created before the first sample starts
            assert time.monotonic() < deadline and killed.poll() is None
            time.sleep(0.01)
        killed.kill()
        killed.wait(timeout=30)
        assert (out / LOCK_NAME).exists()
        listing = tmp_path / "after.txt"
        listing.write_text(f"{files['example']} 0.5\n")
        after = subprocess.run([companion, "batch", listing, "-o", out], env=companion_env(), capture_output=True, timeout=60)
        assert after.returncode == 0, after.stderr
        assert not (out / LOCK_NAME).exists()
    finally:
        for child in started:  # batches still waiting on their pipes
            if child.poll() is None:
                child.kill()
                child.wait()


# --- names as long as the file system allows --------------------------------------------------

N_245 = "n" * 245 + ".apng"  # its default sample name, NAME-0.35s.png, is 255 bytes
N_240 = "n" * 240 + ".apng"  # its batch picture, 0000-NAME-0.35s.png, is 255 bytes
LONG = {
    # command -> (arguments, the picture written), in a folder holding N_245 and N_240
    "sample": lambda d, f: (["sample", f, "-t", "0.35", "-o", d / ("s" * 251 + ".png")], d / ("s" * 251 + ".png")),
    "sample, default name": lambda d, f: (["sample", d / N_245, "-t", "0.35"], d / ("n" * 245 + "-0.35s.png")),
    "sheet": lambda d, f: (["sheet", f, "-o", d / ("h" * 251 + ".png"), "-n", "4"], d / ("h" * 251 + ".png")),
    "frames": lambda d, f: (["frames", f, "-o", d / ("f" * 255)], d / ("f" * 255) / "frame-0000-0.000s.png"),
    "batch": lambda d, f: (["batch", d / "list.txt", "-o", d / ("b" * 255)], d / ("b" * 255) / ("0000-" + "n" * 240 + "-0.35s.png")),
}


@pytest.mark.parametrize("command", sorted(LONG))
def test_names_of_255_bytes(run, sampler, files, tmp_path, command):
    for name in (N_245, N_240):
        shutil.copy(files["example"], tmp_path / name)
    (tmp_path / "list.txt").write_text(f"{tmp_path / N_240} 0.35\n")
    args, written = LONG[command](tmp_path, files["example"])
    assert 255 in (len(written.name), len(written.parent.name))
    done = run(*args, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    picture = Image.open(written)
    if command.startswith("sample"):
        expected = apng_fixtures.run_sampler(sampler, files["example"].read_bytes(), 0.35)[1]
        assert picture.convert("RGBA").tobytes() == expected.pixels
    else:
        picture.load()
    if command == "batch":
        row = next(csv.DictReader(io.StringIO((written.parent / "batch-report.tsv").read_text()), delimiter="\t"))
        assert (row["status"], row["output"]) == ("0", written.name)
    assert leftovers(tmp_path) == []


# --- times as people write them ----------------------------------------------------------------

# literal -> the time it is read as (the double nearest the exact decimal), or None when it must be refused
TIMES = {
    "1": 1.0, "0.35": 0.35, "1.5e2": 150.0, "+0.25": 0.25, ".5": 0.5, "5.": 5.0, "1E3": 1000.0,
    "00.100": 0.1, "0": 0.0, "-0": 0.0, "0e-400": 0.0, "1e-300": 1e-300, "4.9e-324": 5e-324, " 0.75": 0.75,
    "123.456": 123.456, "2e+1": 20.0,
    # units and clock times, applied before rounding: 100ms is the double nearest 0.1, not 100 * 0.001
    "1.5s": 1.5, "0.35s": 0.35, "1500ms": 1.5, "100ms": 0.1, "0.1ms": 1e-4, "1e3ms": 1.0, "1.5e3s": 1500.0,
    "01:30.5": 90.5, "00:01:30.5": 90.5, "00:00:01.5": 1.5, "0:00.1": 0.1, "2:03": 123.0, "90:00": 5400.0,
    "1:00:00": 3600.0, "12:34:56.789": 45296.789, "+01:30": 90.0, "-00:00": 0.0, "1:30.": 90.0,
    "0x10": None, "0X1p-2": None, "1e-400": None, "0.1e-330": None, "1e400": None,
    "inf": None, "-Infinity": None, "nan": None, "NAN(1)": None, "1_000": None, "1,5": None,
    "1e": None, "e5": None, ".": None, "-": None, "1.5.2": None, "1.5 s": None, "1.5sec": None, "1.5m": None,
    "ms": None, "s": None, "1e-400ms": None, "1:": None, ":30": None, "1::30": None, "1:3e1": None,
    "1:2:3:4": None, "1:30s": None, "1:60": None, "1:60:00": None, "0:59.9999": 59.9999,
    # negative times are refused, whatever the form
    "-2.5": None, "-1e-400": None, "-1.8e308": None, "-1s": None, "-00:01": None, "-0.001ms": None,
}
# the reason given for some refusals
TIME_REASONS = {
    "-2.5": "(negative: times count from the start of the animation, 0)",
    "-00:01": "(negative: times count from the start of the animation, 0)",
    "1:60": "(in a clock time the seconds, and the minutes after hours, are below 60)",
    "1:60:00": "(in a clock time the seconds, and the minutes after hours, are below 60)",
    "1.5sec": "(seconds such as 1.5, 1.5s, 1500ms, 01:30.5 or 00:01:30.5)",
    "1e400": "(too large: beyond the largest double, about 1.8e308)",
    "1e-400ms": "(too small: a number that close to 0 would be read as 0)",
}


def test_batch_list_times(run, files, tmp_path):
    good = [t for t, v in TIMES.items() if v is not None]
    listing = tmp_path / "list.txt"
    listing.write_text("".join(f"{files['single']}\t{t}\n" for t in good))
    done = run("batch", listing, "-o", tmp_path / "out")
    assert done.returncode == 0, done.stderr
    rows = list(csv.DictReader(io.StringIO((tmp_path / "out" / "batch-report.tsv").read_text()), delimiter="\t"))
    assert [(r["line"], float(r["time"])) for r in rows] == [(str(k + 1), TIMES[t]) for k, t in enumerate(good)]
    for literal in (t for t, v in TIMES.items() if v is None):
        listing.write_text(f"{files['single']}\t0.5\n{files['single']}\t{literal}\n")
        done = run("batch", listing, "-o", tmp_path / "refused")
        assert done.returncode == 65, (literal, done.stderr)
        assert f"{listing}:2: '{literal}' is not a time in seconds (" in done.stderr.decode(), literal
        assert not (tmp_path / "refused").exists()


@pytest.mark.parametrize("literal", sorted(TIMES))
def test_time_option_reads_times_as_lists_do(run, files, tmp_path, literal):
    done = run("sample", files["single"], f"--time={literal}", "-o", tmp_path / "x.png", "--json")
    if TIMES[literal] is None:
        assert done.returncode == 64, done.stderr
        assert f"apng-sample: --time: '{literal}' is not a time in seconds (" in done.stderr.decode()
        if literal in TIME_REASONS:
            assert done.stderr.decode() == f"apng-sample: --time: '{literal}' is not a time in seconds {TIME_REASONS[literal]}\n"
        assert not (tmp_path / "x.png").exists()
    else:
        assert done.returncode == 0, done.stderr
        assert json.loads(done.stdout)["time"] == TIMES[literal]
