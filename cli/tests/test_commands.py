"""Each command of apng-sample on fixture files, held to the sampler's own responses: the
pictures pixel for pixel, the times exactly."""

import io
import json
import os
import struct
import zlib

import pytest
from PIL import Image

from conftest import DELAY_RULES, GOOD
import apng_fixtures


def png_rgba(data_or_path):
    image = Image.open(io.BytesIO(data_or_path) if isinstance(data_or_path, bytes) else data_or_path)
    assert image.mode == "RGBA"
    return image.size, image.tobytes()


def oracle(sampler, path, time, loop=0):
    status, response = apng_fixtures.run_sampler(sampler, path.read_bytes(), time, loop)
    assert status == 0
    return response


@pytest.mark.parametrize("name", GOOD)
@pytest.mark.parametrize("time,loop", [(0, 0), (0.15, 0), (0.35, 0), (0.95, 0), (7.3, 0), (7.3, 1), (1e6, 2)])
def test_sample_writes_the_samplers_picture(run, sampler, files, tmp_path, name, time, loop):
    out = tmp_path / "out.png"
    done = run(files[name], "--time", time, "--loop", loop, "-o", out, "--json")
    assert done.returncode == 0, done.stderr
    expected = oracle(sampler, files[name], time, loop)
    assert png_rgba(out) == ((expected.width, expected.height), expected.pixels)
    record = json.loads(done.stdout)
    assert record["width"] == expected.width and record["height"] == expected.height
    assert record["frame_count"] == expected.frame_count
    assert record["selected_frame"] == expected.selected_frame
    assert record["animating"] == bool(expected.animating)
    assert record["next_change_time"] == expected.next_change_time
    assert record["time"] == time and (record["loop_limit"], record["loop_source"]) == (loop, "option")


def test_sample_line_default_name_and_standard_output(run, sampler, files, tmp_path):
    done = run("sample", files["example"], "-t", "0.35", cwd=tmp_path)
    assert done.returncode == 0
    assert done.stdout.decode() == ("bouncing-0.35s.png: frame 3 of 8 (counting from 0) at 0.35 s, "
                                    "animating, next change at 0.4 s\n")
    expected = oracle(sampler, files["example"], 0.35)
    assert png_rgba(tmp_path / "bouncing-0.35s.png")[1] == expected.pixels

    finished = run(files["example"], "-t", "5", "-l", "1", "-o", "-", cwd=tmp_path)
    assert finished.returncode == 0
    assert png_rgba(finished.stdout)[1] == oracle(sampler, files["example"], 5, 1).pixels
    assert b"frame 7 of 8" in finished.stderr and b"finished (it plays once, --loop), no further change" in finished.stderr

    piped = run("-", "-t", "0.35", "-o", tmp_path / "p.png", stdin=files["example"].read_bytes())
    assert piped.returncode == 0 and png_rgba(tmp_path / "p.png")[1] == expected.pixels


def test_info_agrees_with_the_timeline_rules_and_the_sampler(run, sampler, files):
    done = run("info", files["delays"], "--json")
    assert done.returncode == 0, done.stderr
    info = json.loads(done.stdout)
    ends = apng_fixtures.expected_end_times(DELAY_RULES)
    assert [f["end"] for f in info["frames"]] == ends
    assert [f["start"] for f in info["frames"]] == [0.0] + ends[:-1]
    assert (info["width"], info["height"], info["frame_count"], info["num_plays"]) == (9, 7, len(DELAY_RULES), 3)
    assert info["total_duration"] == ends[-1]


@pytest.mark.parametrize("name", GOOD)
def test_info_frames_are_what_the_sampler_shows(run, sampler, files, name):
    info = json.loads(run("info", files[name], "--json").stdout)
    image = files[name].read_bytes()
    for frame in info["frames"]:
        _, at_start = apng_fixtures.run_sampler(sampler, image, frame["start"])
        assert at_start.selected_frame == frame["index"]
        assert at_start.next_change_time == frame["end"]
    assert info["frame_count"] == len(info["frames"]) == at_start.frame_count
    text = run("info", files[name]).stdout.decode()
    count = info["frame_count"]
    assert (f"{count} frames" if count != 1 else "1 frame,") in text and len(text.splitlines()) == 2 + count


DISPOSE = ["none", "background", "previous"]
BLEND = ["source", "over"]


@pytest.mark.parametrize("name", GOOD)
def test_info_is_the_engines_check(run, engine, files, name):
    """Every fact info prints is the engine's: the size and loop count from its answer, each
    frame's times, region and ops from its frame records; the text says the same."""
    status, checked = apng_fixtures.run_engine(engine, files[name].read_bytes())
    assert status == 0 and checked.answer["accepted"]
    info = json.loads(run("info", files[name], "--json").stdout)
    answer = checked.answer
    assert (info["width"], info["height"], info["frame_count"], info["num_plays"], info["total_duration"]) == \
        (answer["width"], answer["height"], answer["frame_count"], answer["num_plays"], answer["total_duration"])
    assert info["frames"] == [{"index": f["index"], "start": f["start"], "end": f["end"], "x": f["x"], "y": f["y"],
                               "width": f["width"], "height": f["height"], "dispose_op": DISPOSE[f["dispose_op"]],
                               "blend_op": BLEND[f["blend_op"]]} for f in checked.frames]
    rows = run("info", files[name]).stdout.decode().splitlines()[2:]
    for f, row in zip(info["frames"], rows):
        assert row.split()[-3:] == [f"{f['width']}x{f['height']}+{f['x']}+{f['y']}", f["dispose_op"], f["blend_op"]]


def test_info_of_the_example(run, files):
    """Known facts of the bundled example: a full first frame, then a 16 x 16 ball drawn over
    and taken back (dispose to previous) at each step."""
    text = run("info", files["example"]).stdout.decode().splitlines()
    assert text[0] == (f"{files['example']}: 48 x 48, 8 frames, one play lasts 0.95 s; "
                       "loops for ever (the file's loop count, acTL num_plays 0)")
    assert text[2].split() == ["0", "0", "0.1", "100", "ms", "48x48+0+0", "none", "source"]
    # Rounded for people (0.30000000000000004 is 0.3); --json has the exact sums.
    assert text[4].split() == ["2", "0.2", "0.3", "100", "ms", "16x16+10+12", "previous", "over"]
    assert text[9].split() == ["7", "0.7", "0.95", "250", "ms", "16x16+20+4", "previous", "over"]


def test_info_loop_count(run, files):
    assert "loops for ever (the file's loop count, acTL num_plays 0)\n" in run("info", files["example"]).stdout.decode()
    assert "plays 3 times (the file's loop count, acTL num_plays 3), " in run("info", files["delays"]).stdout.decode()
    assert "plays once (--loop; the file's acTL num_plays 3), " in run("info", files["delays"], "--loop", "1").stdout.decode()
    assert "loops for ever (--loop; the file's acTL num_plays 0)\n" in run("info", files["example"], "-l", "0").stdout.decode()


@pytest.mark.parametrize("name,count,columns,gap", [("example", 12, None, None), ("delays", 7, 3, 5), ("single", 1, None, 0)])
def test_sheet_cells_are_the_samplers_pictures(run, sampler, files, tmp_path, name, count, columns, gap):
    out = tmp_path / "sheet.png"
    args = ["sheet", files[name], "-o", out, "--count", count, "--times"]
    args += ["--columns", columns] if columns else []
    args += ["--gap", gap] if gap is not None else []
    done = run(*args)
    assert done.returncode == 0, done.stderr
    info = json.loads(run("info", files[name], "--json").stdout)
    total = info["total_duration"]
    columns = columns or min(count, 4)
    gap = 2 if gap is None else gap
    rows = -(-count // columns)
    w, h = info["width"], info["height"]
    sheet = Image.open(out)
    assert sheet.size == (columns * w + (columns - 1) * gap, rows * h + (rows - 1) * gap)
    lines = done.stdout.decode().splitlines()
    for k in range(count):
        time = total * k / count
        expected = oracle(sampler, files[name], time)
        x, y = (k % columns) * (w + gap), (k // columns) * (h + gap)
        assert sheet.crop((x, y, x + w, y + h)).tobytes() == expected.pixels
        head, rest = lines[k].split(": ")
        assert head == f"cell {k} (row {k // columns}, column {k % columns})"
        printed_time, frame = rest.split(" s, frame ")
        # Printed for people, to 6 significant digits.
        assert (printed_time, int(frame)) == (f"{time:.6g}", expected.selected_frame)
    if gap:
        assert sheet.getpixel((w, 0)) == (128, 128, 128, 255)


@pytest.mark.parametrize("name", ["example", "delays", "testsrc2"])
def test_frames_writes_every_frame_as_shown(run, sampler, files, tmp_path, name):
    out = tmp_path / "frames" / "deep"
    done = run("frames", files[name], "-o", out)
    assert done.returncode == 0, done.stderr
    info = json.loads(run("info", files[name], "--json").stdout)
    names = sorted(os.listdir(out))
    assert names == [f"frame-{f['index']:04d}-{f['start']:.3f}s.png" for f in info["frames"]]
    for frame, file_name in zip(info["frames"], names):
        assert png_rgba(out / file_name)[1] == oracle(sampler, files[name], frame["start"]).pixels


def test_the_largest_canvas(run, sampler, tmp_path):
    """2048 x 2048: the response of 16,777,248 bytes read whole, the PNG exact."""
    big = tmp_path / "big.apng"
    big.write_bytes(apng_fixtures.large_apng(2048, 2048, 2))
    out = tmp_path / "big.png"
    done = run(big, "-t", "0.15", "-o", out)
    assert done.returncode == 0, done.stderr
    assert png_rgba(out) == ((2048, 2048), oracle(sampler, big, 0.15).pixels)


def logging_stand_in(tmp_path, name, program):
    """`program` behind a script that notes each run in a log; returns the script and the log."""
    log = tmp_path / f"{name}.log"
    script = tmp_path / name
    script.write_text(f"#!/bin/sh\necho run >> {log}\nexec {program}\n")
    script.chmod(0o755)
    return script, log


def runs(log):
    return len(log.read_text().splitlines()) if log.exists() else 0


def test_one_engine_run_and_no_sampler_run(run, sampler, engine, files, tmp_path):
    """info, sheet and frames decode each frame once: one run of the engine each, none of the
    sampler."""
    counted_engine, engine_log = logging_stand_in(tmp_path, "engine", engine)
    counted_sampler, sampler_log = logging_stand_in(tmp_path, "sampler", sampler)
    for k, command in enumerate((["info"], ["sheet", "-o", tmp_path / "s.png", "-n", "16"], ["frames", "-o", tmp_path / "f"])):
        done = run("--engine", counted_engine, "--sampler", counted_sampler, command[0], files["testsrc2"], *command[1:])
        assert done.returncode == 0, done.stderr
        assert (runs(engine_log), runs(sampler_log)) == (k + 1, 0), command


def many_small_frames(width, height, count):
    """A full first frame, then `count` frames of one pixel each: little to decode, but every
    frame shows the whole canvas."""
    out = apng_fixtures.PNG_SIGNATURE + apng_fixtures.chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    out += apng_fixtures.chunk(b"acTL", struct.pack(">II", count + 1, 0))
    out += apng_fixtures.chunk(b"fcTL", struct.pack(">IIIIIHHBB", 0, width, height, 0, 0, 1, 10, 0, 0))
    rows = b"".join(b"\x00" + bytes((y % 256, 40, 90, 255)) * width for y in range(height))
    out += apng_fixtures.chunk(b"IDAT", zlib.compress(rows, 1))
    for i in range(1, count + 1):
        x, y = (i * 97) % width, (i * 31) % height
        out += apng_fixtures.chunk(b"fcTL", struct.pack(">IIIIIHHBB", 2 * i - 1, 1, 1, x, y, 1, 10, 0, 0))
        out += apng_fixtures.chunk(b"fdAT", struct.pack(">I", 2 * i) + zlib.compress(b"\x00" + bytes((255, i, 0, 255))))
    return out + apng_fixtures.chunk(b"IEND", b"")


def test_a_sheet_of_more_frames_than_are_held(run, sampler, engine, tmp_path):
    """21 pictures of 2048 x 2048 are more than a sheet holds while the engine runs (256 MiB):
    the engine is run a second time for the cells' frames, which still hold the sampler's
    pictures at their times."""
    big = tmp_path / "big.apng"
    big.write_bytes(many_small_frames(2048, 2048, 20))
    counted_engine, log = logging_stand_in(tmp_path, "engine", engine)
    out = tmp_path / "sheet.png"
    done = run("--engine", counted_engine, "sheet", big, "-o", out, "--count", "5", "--columns", "5", "--gap", "0", "--times")
    assert done.returncode == 0, done.stderr
    assert runs(log) == 2
    sheet = Image.open(out)
    assert sheet.size == (5 * 2048, 2048)
    total = apng_fixtures.expected_end_times([(1, 10)] * 21)[-1]
    for k, line in enumerate(done.stdout.decode().splitlines()[:5]):
        expected = oracle(sampler, big, total * k / 5)
        printed_time, frame = line.split(": ")[1].split(" s, frame ")
        assert (printed_time, int(frame)) == (f"{total * k / 5:.6g}", expected.selected_frame)
        assert sheet.crop((k * 2048, 0, (k + 1) * 2048, 2048)).tobytes() == expected.pixels


def test_the_companion_holds_no_module_code(companion):
    """Files are read only in the sampler's and the engine's processes: the companion links no
    module code (its symbols are there, so a linked module would show)."""
    import subprocess
    symbols = subprocess.run(["nm", "-C", companion], capture_output=True, text=True, check=True).stdout
    assert "run_info(" in symbols and "Engine::run(" in symbols
    for module_symbol in ("walk_chunks", "build_timeline", "validate_png_header", "inflate", "read_u32_be",
                          "compose_frame", "Ctx::", "ContextBlock"):
        assert module_symbol not in symbols, module_symbol
