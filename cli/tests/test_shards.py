"""batch --shard K/N and batch-merge: N shards of a list hold exactly the pictures and report
rows of the list's run without shards, and batch-merge joins their reports into that run's
report, byte for byte, refusing anything but every shard of one list once."""

import hashlib
import os
import shutil
import signal
import subprocess
import time

import pytest

from conftest import companion_env

HEADER = ("index\tline\tfile\ttime\tloop_limit\tstatus\toutput\tselected_frame\tanimating\tnext_change_time\t"
          "message\treason\tframe\tloop_source\n")

# Ten samples among comments and blank lines, good and bad: shard 0 of 3 holds samples 0, 3, 6
# and 9 (the first failure a truncated file: 65), shard 1 samples 1, 4 and 7 (a missing file:
# 66), shard 2 samples 2, 5 and 8 (all written); the whole run exits 66.
SAMPLES = [("example", "0.35"), ("missing", "1"), ("delays", "0.3\t0"), ("example", "@3"), ("still", "0"),
           ("testsrc2", "550ms"), ("truncated", ""), ("single", "10 3"), ("soft_ball", "0"), ("delays", "123.456 2")]
SHARD_STATUS = {0: 65, 1: 66, 2: 0}


def write_list(files, path, samples=SAMPLES, comment="# pictures for the catalogue"):
    lines = [comment, ""]
    for k, (name, rest) in enumerate(samples):
        sep = "\t" if "\t" in rest else " "
        lines.append(f"{files[name]}{sep}{rest}".rstrip())
        if k % 4 == 1:
            lines += ["", "# next"]
    path.write_text("\n".join(lines) + "\n")
    return path


def folder(path):
    """Every file in a folder (no subfolders): name -> bytes."""
    return {n: (path / n).read_bytes() for n in sorted(os.listdir(path))}


def shard_line(k, n, samples, listing):
    digest = hashlib.sha256(listing.read_bytes()).hexdigest()
    return f"# shard {k}/{n} of a list of {samples} samples (sha256 {digest})\n"


def rows_of(report_text):
    lines = report_text.splitlines(keepends=True)
    assert lines[0] == HEADER
    return [line for line in lines[1:] if not line.startswith("#")]


@pytest.fixture(scope="module")
def sharded(tmp_path_factory, files, companion):
    """The list run whole and as three shards, each shard with a different --jobs."""
    d = tmp_path_factory.mktemp("sharded")
    listing = write_list(files, d / "list.txt")
    env = companion_env()
    runs = {}
    for name, extra in [("whole", []), ("s0", ["--shard", "0/3", "-j", "1"]), ("s1", ["--shard=1/3", "-j", "2"]),
                        ("s2", ["--shard", "2/3"])]:
        runs[name] = subprocess.run([companion, "batch", listing, "-o", d / name, *extra], capture_output=True, env=env,
                                    timeout=300)
    return d, listing, runs


def test_three_shards_hold_the_whole_runs_pictures_and_rows(sharded):
    d, listing, runs = sharded
    assert runs["whole"].returncode == 66, runs["whole"].stderr
    whole = folder(d / "whole")
    whole_rows = rows_of(whole.pop("batch-report.tsv").decode())
    assert len(whole_rows) == 10 and len(whole) == 7  # missing, still and truncated write no picture
    pictures = {}
    for k in range(3):
        done = runs[f"s{k}"]
        assert done.returncode == SHARD_STATUS[k], done.stderr
        shard = folder(d / f"s{k}")
        report = shard.pop("batch-report.tsv").decode()
        # The whole run's rows of samples k, k + 3, ..., in list order, and the shard's line last.
        mine = [row for row in whole_rows if int(row.split("\t")[0]) % 3 == k]
        assert report == HEADER + "".join(mine) + shard_line(k, 3, 10, listing)
        assert set(shard).isdisjoint(pictures)
        pictures.update(shard)
        # The summary counts the shard's samples only.
        written = sum(1 for row in mine if row.split("\t")[5] == "0")
        summary = done.stderr.decode().splitlines()[-1]
        assert summary.startswith(f"{len(mine)} samples, shard {k}/3 of 10 samples: "), summary
        assert f"{written} written" in summary and summary.endswith(f"(report: {d}/s{k}/batch-report.tsv)")
    assert pictures == whole  # the same names, byte for byte


@pytest.mark.parametrize("order", [(0, 1, 2), (2, 0, 1)])
def test_batch_merge_writes_the_whole_runs_report_and_pictures(run, sharded, tmp_path, order):
    d, _, runs = sharded
    shards = [tmp_path / f"s{k}" for k in range(3)]
    for k in range(3):
        shutil.copytree(d / f"s{k}", shards[k])
    merged = tmp_path / "merged"
    done = run("batch-merge", *[shards[k] for k in order], "-o", merged)
    assert done.returncode == runs["whole"].returncode == 66, done.stderr
    assert folder(merged) == folder(d / "whole")
    assert done.stderr.decode() == f"10 samples from 3 shards: 7 written, 3 failed; 7 pictures copied (report: {merged}/batch-report.tsv)\n"
    # Into one of the shards' folders: its own pictures stay, the others' are copied in.
    done = run("batch-merge", *[shards[k] for k in order], "-o", shards[order[-1]])
    assert done.returncode == 66, done.stderr
    assert folder(shards[order[-1]]) == folder(d / "whole")


def test_one_shard_is_the_whole_run(run, sharded, tmp_path):
    d, listing, _ = sharded
    done = run("batch", listing, "-o", tmp_path / "one", "--shard", "0/1")
    assert done.returncode == 66, done.stderr
    one, whole = folder(tmp_path / "one"), folder(d / "whole")
    assert one.pop("batch-report.tsv").decode() == whole.pop("batch-report.tsv").decode() + shard_line(0, 1, 10, listing)
    assert one == whole
    assert done.stderr.decode().splitlines()[-1].startswith("10 samples, shard 0/1 of 10 samples: ")
    done = run("batch-merge", tmp_path / "one", "-o", tmp_path / "merged")
    assert done.returncode == 66 and folder(tmp_path / "merged") == folder(d / "whole")


def test_more_shards_than_samples(run, files, tmp_path):
    """Shards past the list's last sample are empty, and still joined."""
    listing = write_list(files, tmp_path / "list.txt", samples=[("example", "0.1"), ("single", "0")])
    whole = run("batch", listing, "-o", tmp_path / "whole")
    assert whole.returncode == 0, whole.stderr
    for k in range(4):
        done = run("batch", listing, "-o", tmp_path / f"s{k}", "--shard", f"{k}/4")
        assert done.returncode == 0, done.stderr
    assert folder(tmp_path / "s3") == {"batch-report.tsv": (HEADER + shard_line(3, 4, 2, listing)).encode()}
    assert done.stderr.decode().startswith("0 samples, shard 3/4 of 2 samples: none")
    done = run("batch-merge", *[tmp_path / f"s{k}" for k in range(4)], "-o", tmp_path / "merged")
    assert done.returncode == 0, done.stderr
    assert folder(tmp_path / "merged") == folder(tmp_path / "whole")


@pytest.mark.parametrize("value,why", [
    ("3/3", "K counts from 0 and is less than N (0/3 to 2/3)"),
    ("-1/2", "expected K/N"),
    ("a/b", "expected K/N"),
    ("0/0", "N, the number of shards, is at least 1"),
    ("1", "expected K/N"),
    ("1/2/3", "expected K/N"),
    ("+1/2", "expected K/N"),
    ("1/ 2", "expected K/N"),
    ("0/4294967296", "expected K/N"),
])
def test_a_bad_shard_is_refused(run, files, tmp_path, value, why):
    listing = write_list(files, tmp_path / "list.txt", samples=[("example", "0.1")])
    done = run("batch", listing, "-o", tmp_path / "out", f"--shard={value}")
    assert done.returncode == 64
    assert f"apng-sample: --shard: '{value}' is not a shard: {why}" in done.stderr.decode()
    assert not (tmp_path / "out").exists()


def test_a_negative_shard_as_its_own_argument_is_refused(run, files, tmp_path):
    listing = write_list(files, tmp_path / "list.txt", samples=[("example", "0.1")])
    done = run("batch", listing, "-o", tmp_path / "out", "--shard", "-1/2")
    assert done.returncode == 64 and done.stderr
    assert not (tmp_path / "out").exists()


def edit_report(path, edit):
    report = path / "batch-report.tsv"
    report.write_text(edit(report.read_text()))


def drop_last_row(text):
    lines = text.splitlines(keepends=True)
    return "".join(lines[:-2] + lines[-1:])


def tamper_output(text):
    """The first written picture's name made a path out of the folder."""
    lines = text.splitlines(keepends=True)
    for k, line in enumerate(lines[1:], 1):
        fields = line.split("\t")
        if fields[5] == "0":
            fields[6] = "../" + fields[6]
            lines[k] = "\t".join(fields)
            break
    return "".join(lines)


def first_picture(path):
    return next(n for n in sorted(os.listdir(path)) if n.endswith(".png"))


# case -> (how the shards' folders are prepared and given, exit status, words of the message).
# `s` maps "s0".."s2" to copies of the three shards, "whole" to the run without shards, and
# "other" to a folder with shard 1/3 of a list that differs in a comment.
MERGE_REFUSALS = {
    "a shard missing": (lambda s: [s["s0"], s["s2"]], 65, "missing shard 1/3 of 3 shards (got 2 folders)"),
    "two shards missing": (lambda s: [s["s2"]], 65, "missing shards 0/3, 1/3 of 3 shards (got 1 folder)"),
    "a shard twice": (lambda s: [s["s0"], s["s1"], s["s2"], s["s1"]], 65, "shard 1/3 is given twice: "),
    "a shard of another list": (lambda s: [s["s0"], s["other"], s["s2"]], 65, "not shards of one list in one number of shards"),
    "a shard of another count": (lambda s: [s["s0"], s["s1"], s["s2"], s["half"]], 65,
                                 "not shards of one list in one number of shards"),
    "the run without shards": (lambda s: [s["whole"]], 65, "is not a shard's report (it has no line '# shard K/N ...'"),
    "an interrupted shard": (lambda s: (edit_report(s["s1"], lambda t: drop_last_row(t) +
                                                    "# incomplete: interrupted by SIGINT with 2 of 3 samples finished; "
                                                    "the others are not listed\n"),
                                        [s["s0"], s["s1"], s["s2"]])[1], 65,
                             "is the report of an interrupted run (incomplete: interrupted by SIGINT"),
    "a shard's row missing": (lambda s: (edit_report(s["s2"], drop_last_row), [s["s0"], s["s1"], s["s2"]])[1], 65,
                              "shard 2/3 of a list of 10 samples lists 3 samples (indexes 2, 5, ...), but it has 2 rows"),
    "a picture's name out of the folder": (lambda s: (edit_report(s["s2"], tamper_output), [s["s0"], s["s1"], s["s2"]])[1],
                                           65, "is not the picture of a sample with status 0"),
    "a picture missing": (lambda s: ((s["s0"] / first_picture(s["s0"])).unlink(), [s["s0"], s["s1"], s["s2"]])[1], 66,
                          "the picture of sample 0 in "),
    "a folder without a report": (lambda s: ((s["s1"] / "batch-report.tsv").unlink(), [s["s0"], s["s1"], s["s2"]])[1], 66,
                                  "/s1/batch-report.tsv: No such file or directory"),
    "a report cut in a line": (lambda s: (edit_report(s["s1"], lambda t: t[:-1]), [s["s0"], s["s1"], s["s2"]])[1], 65,
                               "ends in the middle of a line"),
}


@pytest.mark.parametrize("case", sorted(MERGE_REFUSALS))
@pytest.mark.parametrize("into", ["new", "a shard"])
def test_batch_merge_refuses_and_writes_nothing(run, files, sharded, tmp_path, case, into):
    d, listing, _ = sharded
    s = {}
    for name in ("s0", "s1", "s2", "whole"):
        s[name] = tmp_path / name
        shutil.copytree(d / name, s[name])
    other = write_list(files, tmp_path / "other.txt", comment="# another catalogue")
    assert run("batch", other, "-o", tmp_path / "other", "--shard", "1/3").returncode == 66
    s["other"] = tmp_path / "other"
    assert run("batch", listing, "-o", tmp_path / "half", "--shard", "1/2").returncode == 66
    s["half"] = tmp_path / "half"
    prepare, status, words = MERGE_REFUSALS[case]
    shards = prepare(s)
    out = tmp_path / "merged" if into == "new" else s["s0"]
    before = {p: folder(p) for p in s.values()}
    done = run("batch-merge", *shards, "-o", out)
    assert done.returncode == status, done.stderr
    assert words in done.stderr.decode(), done.stderr
    assert {p: folder(p) for p in s.values()} == before
    assert into != "new" or not out.exists()


def test_batch_merge_waits_for_a_running_shard_and_refuses_an_interrupted_one(companion, run, files, tmp_path):
    """A shard still writing (its sample 3 reads a pipe no one feeds) is refused as busy; the
    same shard interrupted leaves a report that names its shard and is marked incomplete, and
    batch-merge refuses it."""
    fifo = tmp_path / "pipe.apng"
    os.mkfifo(fifo)
    listing = tmp_path / "list.txt"
    listing.write_text("".join(f"{files['example']} 0.{k}\n" for k in range(3)) + f"{fifo} 0.35\n")
    others = []
    for k in (1, 2):
        assert run("batch", listing, "-o", tmp_path / f"s{k}", "--shard", f"{k}/3").returncode == 0
        others.append(tmp_path / f"s{k}")
    s0 = tmp_path / "s0"
    child = subprocess.Popen([companion, "batch", listing, "-o", s0, "--shard", "0/3", "-j", "1"], env=companion_env(),
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        deadline = time.monotonic() + 60
        while not (s0 / "0000-bouncing-0s.png").exists():
            assert time.monotonic() < deadline and child.poll() is None
            time.sleep(0.01)
        done = run("batch-merge", s0, *others, "-o", tmp_path / "merged")
        assert done.returncode == 73, done.stderr
        assert f"a batch is writing into {s0} (it holds {s0}/.apng-sample-batch.lock); merge when it has ended" in \
            done.stderr.decode()
        child.send_signal(signal.SIGINT)
        child.communicate(timeout=60)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == -signal.SIGINT
    lines = (s0 / "batch-report.tsv").read_text().splitlines(keepends=True)
    assert lines[0] == HEADER and lines[1].startswith("0\t1\t") and len(lines) == 4
    assert lines[2] == shard_line(0, 3, 4, listing)
    assert lines[3] == "# incomplete: interrupted by SIGINT with 1 of 2 samples finished; the others are not listed\n"
    done = run("batch-merge", s0, *others, "-o", tmp_path / "merged")
    assert done.returncode == 65 and "is the report of an interrupted run" in done.stderr.decode()
    assert not (tmp_path / "merged").exists()


def test_the_shard_line_names_the_list_by_its_sha256(run, tmp_path):
    """Lists of lengths about SHA-256's block and padding boundaries, holding comments only."""
    for length in (0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000):
        listing = tmp_path / f"list-{length}.txt"
        listing.write_bytes(b"#" * (length - 1) + b"\n" if length else b"")
        out = tmp_path / f"out-{length}"
        done = run("batch", listing, "-o", out, "--shard", "0/2")
        assert done.returncode == 0, done.stderr
        assert (out / "batch-report.tsv").read_text() == HEADER + shard_line(0, 2, 0, listing), length
