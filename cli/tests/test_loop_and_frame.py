"""The file's loop count as the default loop limit (sample, batch, info), and --frame N / FILE @N:
every picture and record held to direct runs of the sampler and the engine."""

import csv
import io
import json

import pytest
from PIL import Image

import apng_fixtures
from test_commands import logging_stand_in, runs
from test_pixel_formats import palette_file_with_a_separate_default_image

TEN_FPS = [(1, 10)] * 20  # 20 frames of 0.1 s: end times are sums of binary fractions


def pixels(path_or_bytes):
    image = Image.open(path_or_bytes if not isinstance(path_or_bytes, bytes) else io.BytesIO(path_or_bytes))
    return image.convert("RGBA").tobytes()


@pytest.fixture(scope="module")
def plays(tmp_path_factory):
    """num_plays -> a 10 fps file that plays that many times."""
    d = tmp_path_factory.mktemp("plays")
    out = {}
    for n in (0, 1, 3):
        out[n] = d / f"plays{n}.png"
        out[n].write_bytes(apng_fixtures.apng(6, 5, TEN_FPS, num_plays=n))
    return out


def times_to_try():
    """Frame starts, inside frames, the end of the first play, inside later plays, the end of
    the third play and far past it."""
    ends = apng_fixtures.expected_end_times(TEN_FPS)
    total = ends[-1]
    starts = [0.0] + ends[:-1]
    picks = [0.0, starts[1], starts[14], starts[-1], 0.05, 1.55, (starts[-1] + total) / 2, total,
             total + 0.05, 1.5 * total, 2 * total + starts[3], 3 * total, 3 * total + 0.01, 100.0]
    return sorted(set(picks))


def test_the_first_play_answers_alike_for_every_loop_limit(sampler, plays):
    """What the cheap default rests on, held to the sampler itself: whenever the loop limit 1
    gives a running animation, every other limit gives the same frame, record and picture;
    where it does not, the time is past the first play."""
    image = plays[0].read_bytes()
    total = apng_fixtures.expected_end_times(TEN_FPS)[-1]
    for t in times_to_try():
        _, once = apng_fixtures.run_sampler(sampler, image, t, 1)
        if once.animating:
            assert t < total, t
            for limit in (0, 2, 3, 1000):
                _, other = apng_fixtures.run_sampler(sampler, image, t, limit)
                assert (other.selected_frame, other.animating, other.next_change_time, other.pixels) == \
                       (once.selected_frame, once.animating, once.next_change_time, once.pixels), (t, limit)
        else:
            assert t >= total, t


@pytest.mark.parametrize("num_plays", [0, 1, 3])
def test_sample_uses_the_files_loop_count(run, sampler, engine, plays, tmp_path, num_plays):
    path = plays[num_plays]
    counted_sampler, sampler_log = logging_stand_in(tmp_path, "sampler", sampler)
    counted_engine, engine_log = logging_stand_in(tmp_path, "engine", engine)
    total = apng_fixtures.expected_end_times(TEN_FPS)[-1]
    for t in times_to_try():
        _, expected = apng_fixtures.run_sampler(sampler, path.read_bytes(), t, num_plays)
        # The JSON record says which limit it used.
        done = run(path, "-t", repr(t), "-o", tmp_path / "j.png", "--json")
        assert done.returncode == 0, done.stderr
        record = json.loads(done.stdout)
        assert (record["selected_frame"], record["animating"], record["next_change_time"]) == \
               (expected.selected_frame, bool(expected.animating), expected.next_change_time), t
        assert (record["loop_limit"], record["loop_source"]) == (num_plays, "file")
        assert pixels(tmp_path / "j.png") == expected.pixels
        # The plain sample: one sampler run inside the first play; past it, the engine's check
        # for the count and a second sample unless the count is 1.
        before = (runs(sampler_log), runs(engine_log))
        done = run("--sampler", counted_sampler, "--engine", counted_engine, path, "-t", repr(t), "-o", tmp_path / "p.png")
        assert done.returncode == 0, done.stderr
        assert pixels(tmp_path / "p.png") == expected.pixels
        text = done.stdout.decode()
        assert f": frame {expected.selected_frame} of 20 " in text
        if expected.animating:
            assert ", animating, next change at " in text
        else:
            assert text.endswith(f"finished (it {['loops for ever', 'plays once', '', 'plays 3 times'][num_plays]}, "
                                 "the file's loop count), no further change\n")
        used = (runs(sampler_log) - before[0], runs(engine_log) - before[1])
        if t < total:
            assert used == (1, 0), t
        else:
            assert used == ((1, 1) if num_plays == 1 else (2, 1)), t


def test_loop_option_overrides_the_file(run, sampler, plays, tmp_path):
    path = plays[3]
    for t, limit in [(100.0, 0), (100.0, 1), (2.5, 2), (0.05, 7)]:
        _, expected = apng_fixtures.run_sampler(sampler, path.read_bytes(), t, limit)
        done = run(path, "-t", repr(t), "--loop", limit, "-o", tmp_path / "x.png", "--json")
        record = json.loads(done.stdout)
        assert (record["selected_frame"], record["animating"], record["loop_limit"], record["loop_source"]) == \
               (expected.selected_frame, bool(expected.animating), limit, "option")
        assert pixels(tmp_path / "x.png") == expected.pixels


def test_info_says_which_loop_limit(run, plays):
    for path, option, limit, source in [(plays[3], [], 3, "file"), (plays[3], ["--loop", "0"], 0, "option"),
                                        (plays[0], [], 0, "file"), (plays[1], ["-l", "2"], 2, "option")]:
        info = json.loads(run("info", path, "--json", *option).stdout)
        assert (info["loop_limit"], info["loop_source"]) == (limit, source)
    text = run("info", plays[3]).stdout.decode().splitlines()[0]
    # Numbers for people: one play of 20 frames of 0.1 s is 2 s, though the sums give 1.9999999999999998.
    assert text == (f"{plays[3]}: 6 x 5, 20 frames, one play lasts 2 s; "
                    "plays 3 times (the file's loop count, acTL num_plays 3), 6 s in all")
    assert run("info", plays[1]).stdout.decode().splitlines()[0].endswith(
        "plays once (the file's loop count, acTL num_plays 1), 2 s in all")


def read_report(folder):
    return list(csv.DictReader(io.StringIO((folder / "batch-report.tsv").read_text()), delimiter="\t"))


def test_batch_lines_without_loop_use_the_files_count(run, sampler, engine, plays, tmp_path):
    counted_engine, engine_log = logging_stand_in(tmp_path, "engine", engine)
    lines = [(plays[3], 100.0, None), (plays[3], 2.5, None), (plays[3], 0.05, None), (plays[3], 100.0, 0),
             (plays[1], 2.5, None), (plays[0], 100.0, None)]
    listing = tmp_path / "list.txt"
    listing.write_text("".join(f"{p}\t{t}" + ("" if l is None else f"\t{l}") + "\n" for p, t, l in lines))
    done = run("--engine", counted_engine, "batch", listing, "-o", tmp_path / "out", "-j", "1")
    assert done.returncode == 0, done.stderr
    rows = read_report(tmp_path / "out")
    for row, (path, t, limit) in zip(rows, lines):
        used = limit if limit is not None else int(path.stem[len("plays"):])
        _, expected = apng_fixtures.run_sampler(sampler, path.read_bytes(), t, used)
        assert (row["loop_limit"], row["loop_source"], row["frame"]) == (str(used), "file" if limit is None else "option", "")
        assert (row["selected_frame"], row["animating"]) == (str(expected.selected_frame), str(expected.animating))
        assert pixels(tmp_path / "out" / row["output"]) == expected.pixels
    # The engine checks each file whose count a line needs once, however many lines name it.
    assert runs(engine_log) == 3


@pytest.fixture(scope="module")
def frame_files(tmp_path_factory, files):
    d = tmp_path_factory.mktemp("frame_files")
    palette = d / "palette.png"
    palette.write_bytes(palette_file_with_a_separate_default_image())
    ten = d / "ten.png"
    ten.write_bytes(apng_fixtures.apng(6, 5, TEN_FPS, num_plays=1))
    return {"example": files["example"], "delays": files["delays"], "ten": ten, "palette": palette}


@pytest.mark.parametrize("name", ["example", "delays", "ten"])
def test_frame_is_the_samplers_picture_inside_that_frame(run, sampler, frame_files, tmp_path, name):
    path = frame_files[name]
    info = json.loads(run("info", path, "--json").stdout)
    for f in info["frames"]:
        n = f["index"]
        done = run(path, "--frame", n, "-o", tmp_path / "f.png", "--json")
        assert done.returncode == 0, done.stderr
        record = json.loads(done.stdout)
        assert (record["frame"], record["selected_frame"], record["frame_count"]) == (n, n, info["frame_count"])
        assert (record["start"], record["end"]) == (f["start"], f["end"])
        _, inside = apng_fixtures.run_sampler(sampler, path.read_bytes(), (f["start"] + f["end"]) / 2)
        assert inside.selected_frame == n
        assert pixels(tmp_path / "f.png") == inside.pixels, n


def test_frame_where_a_round_time_lands_a_frame_early(run, sampler, frame_files, tmp_path):
    """At 1.5 s a 10 fps file still shows frame 14 (frame 15 begins at 1.5000000000000002 s);
    --frame 15 is frame 15, and the sample's line says the change is just after."""
    path = frame_files["ten"]
    timed = run(path, "-t", "1.5", "-o", tmp_path / "t.png")
    assert timed.stdout.decode() == (f"{tmp_path}/t.png: frame 14 of 20 (counting from 0) at 1.5 s, animating, next change "
                                     "at 1.5 s (exactly 1.5000000000000002 s, just after the time asked for; --frame N "
                                     "asks for a frame by its number)\n")
    done = run(path, "--frame", "15", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.decode() == "ten-frame15.png: frame 15 of 20 (counting from 0), shown from 1.5 s to 1.6 s in the first play\n"
    _, inside = apng_fixtures.run_sampler(sampler, path.read_bytes(), 1.55)
    assert inside.selected_frame == 15 and pixels(tmp_path / "ten-frame15.png") == inside.pixels


def test_frame_is_never_taken_from_another_frames_sample(run, sampler, frame_files, tmp_path):
    """A sampler whose selection is not the frame asked for (here one that samples every
    request at time 0) is not believed: the engine's frames mode gives the picture."""
    wrong = tmp_path / "sampler-at-zero"
    wrong.write_text("#!/usr/bin/python3\nimport struct, subprocess, sys\n"
                     "request = bytearray(sys.stdin.buffer.read())\nrequest[-8:] = struct.pack('<d', 0.0)\n"
                     f"done = subprocess.run([{sampler!r}], input=bytes(request), capture_output=True)\n"
                     "sys.stdout.buffer.write(done.stdout)\nsys.exit(done.returncode)\n")
    wrong.chmod(0o755)
    path = frame_files["ten"]
    for n in (0, 5, 19):
        done = run("--sampler", wrong, path, "--frame", n, "-o", tmp_path / "f.png")
        assert done.returncode == 0, done.stderr
        _, inside = apng_fixtures.run_sampler(sampler, path.read_bytes(), 0.1 * n + 0.05)
        assert inside.selected_frame == n and pixels(tmp_path / "f.png") == inside.pixels, n


def test_frame_of_another_pixel_format_is_the_engines(run, engine, frame_files, tmp_path):
    data = frame_files["palette"].read_bytes()
    status, shown = apng_fixtures.run_engine(engine, data, mode=apng_fixtures.ENGINE_FRAMES)
    assert status == 0 and shown.answer["accepted"]
    for n in range(len(shown.frames)):
        done = run(frame_files["palette"], "-f", n, "-o", tmp_path / "p.png")
        assert done.returncode == 0, done.stderr
        assert pixels(tmp_path / "p.png") == shown.pictures[n]
    # --strict keeps the sampler's rules: the palette file is refused with its reason.
    assert run(frame_files["palette"], "--frame", "0", "--strict", "-o", tmp_path / "s.png").returncode == 65


def test_frame_refusals(run, frame_files, files, tmp_path):
    path = frame_files["ten"]
    cases = [
        (["--frame", "20"], 65, f"apng-sample: {path}: there is no frame 20: the file has 20 frames, 0 to 19\n"),
        (["--frame", "4294967295"], 65, f"apng-sample: {path}: there is no frame 4294967295: the file has 20 frames, 0 to 19\n"),
        (["--frame", "-1"], 64, "apng-sample: --frame: '-1' is not a frame number (0 for the first frame)\n"),
        (["--frame", "1.5"], 64, "apng-sample: --frame: '1.5' is not a frame number (0 for the first frame)\n"),
        (["--frame", "4294967296"], 64, "apng-sample: --frame: '4294967296' is not a frame number (0 for the first frame)\n"),
        (["--frame", "2", "-t", "1"], 64, None),
        (["--frame", "2", "--loop", "1"], 64, None),
    ]
    for args, status, message in cases:
        done = run(path, *args, "-o", tmp_path / "x.png")
        assert done.returncode == status, (args, done.stderr)
        if message:
            assert done.stderr.decode() == message
        assert not (tmp_path / "x.png").exists()
    single = run(files["single"], "--frame", "1", "-o", tmp_path / "x.png")
    assert single.stderr.decode().endswith("there is no frame 1: the file has 1 frame, 0\n")
    # A file refused as a whole is refused, whatever frame is asked for.
    assert run(files["truncated"], "--frame", "0", "-o", tmp_path / "x.png").returncode == 65


def test_batch_frame_lines(run, sampler, frame_files, tmp_path):
    path = frame_files["ten"]
    listing = tmp_path / "list.txt"
    listing.write_text(f"{path}\t@15\n{path}\t1.5\n{path}\t@20\n")
    done = run("batch", listing, "-o", tmp_path / "out")
    assert done.returncode == 65, done.stderr
    rows = read_report(tmp_path / "out")
    assert [(r["frame"], r["time"], r["loop_limit"], r["loop_source"], r["status"]) for r in rows] == \
           [("15", "", "", "", "0"), ("", "1.5", "1", "file", "0"), ("20", "", "", "", "65")]
    assert (rows[0]["output"], rows[0]["selected_frame"], rows[0]["animating"], rows[0]["next_change_time"]) == \
           ("0000-ten-frame15.png", "15", "", "")
    assert rows[1]["selected_frame"] == "14"
    assert rows[2]["message"] == f"{path}: there is no frame 20: the file has 20 frames, 0 to 19"
    _, inside = apng_fixtures.run_sampler(sampler, path.read_bytes(), 1.55)
    assert pixels(tmp_path / "out" / "0000-ten-frame15.png") == inside.pixels
    for line, message in [(f"{path} @x", "'@x' is not a frame number (@0 for the first frame)"),
                          (f"{path} @-1", "'@-1' is not a frame number (@0 for the first frame)"),
                          (f"{path} @2 1", "a frame (@N) takes no loop limit: expected FILE @N")]:
        listing.write_text(line + "\n")
        done = run("batch", listing, "-o", tmp_path / "bad")
        assert (done.returncode, done.stderr.decode()) == (65, f"apng-sample: {listing}:1: {message}\n")
