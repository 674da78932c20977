"""batch on 1,000 samples of good and bad files: the right outcome for each, a correct
summary, and the same outputs whatever the number of jobs."""

import csv
import io
import os
import pty

import pytest
from PIL import Image

import apng_fixtures
from conftest import BAD, companion_env

GOOD_SAMPLES = [("example", 0.35, 0), ("example", 2.0, 1), ("delays", 0.3, 0), ("testsrc2", 0.55, 0),
                ("soft_ball", 0.0, 0), ("single", 10.0, 3), ("delays", 123.456, 2)]
BAD_NAMES = sorted(BAD)
KIND = {name: kind for name, (_, kind, _) in BAD.items()}


def the_list(files):
    """1,000 samples: seven good ones for every three bad ones, interleaved."""
    entries = []
    for i in range(1000):
        if i % 10 < 7:
            name, time, loop = GOOD_SAMPLES[i % len(GOOD_SAMPLES)]
            entries.append((name, time + (i % 13) * 0.01, loop))
        else:
            entries.append((BAD_NAMES[i % len(BAD_NAMES)], 0.0, 0))
    return entries


def write_list(files, entries, path):
    lines = ["# file time loop", ""]
    for k, (name, time, loop) in enumerate(entries):
        # Both field separators: tabs on odd lines, spaces on even ones.
        sep = "\t" if k % 2 else " "
        lines.append(sep.join([str(files[name]), repr(time), str(loop)]))
    path.write_text("\n".join(lines) + "\n")


def test_batch_of_a_thousand(run, sampler, files, bad_message, tmp_path):
    entries = the_list(files)
    listing = tmp_path / "list.txt"
    write_list(files, entries, listing)
    outputs = {}
    for jobs in (1, 8):
        out = tmp_path / f"out-{jobs}"
        done = run("batch", listing, "-o", out, "--jobs", jobs, timeout=600)
        # The status of the first failure in list order: entry 7, a truncated file.
        assert done.returncode == 65, done.stderr[-2000:]
        outputs[jobs] = {name: (out / name).read_bytes() for name in sorted(os.listdir(out))}
        summary = done.stderr.decode().splitlines()[-1]
        bad = [e for e in entries if e[0] in BAD]
        counts = {kind: sum(1 for e in bad if KIND[e[0]] == kind) for kind in set(KIND.values())}
        assert summary.startswith(f"1000 samples: ")
        for kind, n in counts.items():
            assert f"{n} {kind}" in summary
        assert f"{1000 - len(bad)} written" in summary
        assert "... and 280 more failures" in done.stderr.decode()
    assert outputs[1] == outputs[8]

    report = list(csv.DictReader(io.StringIO(outputs[1]["batch-report.tsv"].decode()), delimiter="\t"))
    assert len(report) == 1000 and len(outputs[1]) == 1 + 700
    cache = {}
    for k, (row, (name, time, loop)) in enumerate(zip(report, entries)):
        assert (int(row["index"]), int(row["line"]), float(row["time"]), int(row["loop_limit"])) == (k, k + 3, time, loop)
        if name in BAD:
            status, _, reason = BAD[name]
            assert (int(row["status"]), row["message"], row["output"], row["reason"]) == \
                (status, bad_message[name], "", reason or "")
            continue
        shortest = repr(time)[:-2] if repr(time).endswith(".0") else repr(time)  # as C++ to_chars writes it
        assert int(row["status"]) == 0 and row["output"] == f"{k:04d}-{files[name].stem}-{shortest}s.png"
        assert row["message"] == row["reason"] == ""
        if k % 25 == 0 or name == "single":
            image = cache.setdefault(name, files[name].read_bytes())
            status, expected = apng_fixtures.run_sampler(sampler, image, time, loop)
            picture = Image.open(io.BytesIO(outputs[8][row["output"]]))
            assert picture.tobytes() == expected.pixels
            assert (int(row["selected_frame"]), int(row["animating"]), float(row["next_change_time"])) == \
                (expected.selected_frame, expected.animating, expected.next_change_time)


def test_batch_all_good_exits_zero_and_bad_lists_are_refused(run, files, tmp_path):
    listing = tmp_path / "list.txt"
    listing.write_text(f"{files['example']}\n{files['single']} 0.25\n")
    done = run("batch", listing, "-o", tmp_path / "out")
    assert done.returncode == 0 and done.stderr.decode().startswith("2 samples: 2 written")
    for line, text in [("a.apng soon", "'soon' is not a time in seconds"), ("a.apng 1 -2", "'-2' is not a loop limit"),
                       ("a.apng 1 2 3", "expected FILE [TIME [LOOP]]"), ("a.apng nan", "'nan' is not a time in seconds")]:
        listing.write_text(f"{files['example']}\n{line}\n")
        done = run("batch", listing, "-o", tmp_path / "refused")
        assert done.returncode == 65 and f"{listing}:2: {text}" in done.stderr.decode()
        assert not (tmp_path / "refused").exists()
    assert run("batch", tmp_path / "no-list", "-o", tmp_path / "refused").returncode == 66


def open_pseudo_terminal():
    """A new pseudo-terminal's (master, slave) descriptors. Where none can be opened (a machine
    or container without /dev/ptmx or devpts), the test that needs one is skipped, with why."""
    try:
        return pty.openpty()
    except OSError as e:
        pytest.skip(f"needs a pseudo-terminal and none can be opened here ({e})")


def test_without_a_pseudo_terminal_the_test_is_skipped_with_the_reason(monkeypatch):
    def no_terminal():
        raise FileNotFoundError(2, "No such file or directory", "/dev/ptmx")
    monkeypatch.setattr(pty, "openpty", no_terminal)
    with pytest.raises(pytest.skip.Exception, match=r"needs a pseudo-terminal .*/dev/ptmx"):
        open_pseudo_terminal()


def test_progress_bar_only_on_a_terminal(companion, sampler, files, tmp_path):
    import subprocess
    listing = tmp_path / "list.txt"
    listing.write_text(f"{files['example']} 0.1\n{files['still']}\n" * 3)
    env = companion_env()
    master, slave = open_pseudo_terminal()
    on_terminal = subprocess.run([companion, "batch", listing, "-o", tmp_path / "t"], stderr=slave,
                                 stdout=subprocess.DEVNULL, env=env, timeout=60)
    os.close(slave)
    seen = b""
    try:
        while chunk := os.read(master, 65536):
            seen += chunk
    except OSError:  # the terminal reports end of output as an error
        pass
    os.close(master)
    piped = subprocess.run([companion, "batch", listing, "-o", tmp_path / "p"], capture_output=True, env=env, timeout=60)
    assert on_terminal.returncode == piped.returncode == 65
    assert b"[" + b"#" * 30 + b"] 6/6 samples, 3 failed" in seen
    assert b"\r" not in piped.stderr and b"#" not in piped.stderr
    assert piped.stderr.decode().splitlines()[-1].startswith("6 samples: 3 rejected, 3 written")


@pytest.mark.parametrize("spelling", ["out", "out/"])
def test_report_path_has_one_slash_whether_or_not_the_folder_ends_with_one(run, files, tmp_path, spelling):
    listing = tmp_path / "list.txt"
    listing.write_text(f"{files['example']} 0.1\n")
    done = run("batch", listing, "-o", f"{tmp_path}/{spelling}")
    assert done.returncode == 0, done.stderr
    assert done.stderr.decode().splitlines()[-1] == f"1 sample: 1 written (report: {tmp_path}/out/batch-report.tsv)"
    # A report that would overwrite the list is refused with its path spelled the same way.
    report = tmp_path / "out" / "batch-report.tsv"
    report.write_text(listing.read_text())
    done = run("batch", report, "-o", f"{tmp_path}/{spelling}")
    assert done.returncode == 64 and f"the report {report} is the list {report};" in done.stderr.decode()
