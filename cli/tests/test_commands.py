"""Each command of apng-sample on fixture files, held to the sampler's own responses: the
pictures pixel for pixel, the times exactly."""

import io
import json
import os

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
@pytest.mark.parametrize("time,loop", [(0, 0), (0.15, 0), (0.35, 0), (-2.5, 0), (7.3, 0), (7.3, 1), (1e6, 2)])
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
    assert record["time"] == time and record["loop_limit"] == loop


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
    assert b"frame 7 of 8" in finished.stderr and b"finished after 1 play, no further change" in finished.stderr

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
    assert f"{info['frame_count']} frames" in text and len(text.splitlines()) == 2 + info["frame_count"]


def test_info_loop_count(run, files):
    assert "loops for ever (acTL num_plays 0)" in run("info", files["example"]).stdout.decode()
    assert "plays 3 times (acTL num_plays 3)" in run("info", files["delays"]).stdout.decode()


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
        assert (float(printed_time), int(frame)) == (time, expected.selected_frame)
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
