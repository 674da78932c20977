"""Refused files: every command reports "apng-sample: FILE: refused: SENTENCE (NAME)" with the
sentence and name a direct run of the engine gives, exits 65 and writes nothing; batch puts
the line and the name in its report. Where the sampler refuses, the engine is asked why, and
when it cannot say, the message says so."""

import csv
import io
import json
import os
import struct
import zlib

import pytest
from PIL import Image

import apng_fixtures
from conftest import engine_refusal


def _pillow(image, kind, **options):
    out = io.BytesIO()
    image.save(out, kind, **options)
    return out.getvalue()


def _apng_of_mode(mode):
    """Three frames in Pillow's `mode` ("P" a palette, "L" greyscale, ...)."""
    frames = [Image.new("RGBA", (6, 5), (80 * i, 20, 200, 60 + 90 * i)).convert(mode) for i in range(3)]
    return _pillow(frames[0], "PNG", save_all=True, append_images=frames[1:], duration=100)


def _example(root):
    return (root / "examples" / "bouncing.apng").read_bytes()


def _chunk_at(data, kind, nth):
    """Offset of the nth chunk of that kind (from 0)."""
    at, seen = 8, 0
    while True:
        length, found = struct.unpack_from(">I4s", data, at)
        if found == kind:
            if seen == nth:
                return at
            seen += 1
        at += 12 + length


def _bad_crc_in_a_late_frame(root):
    """The example with the CRC of its fifth fdAT broken: frames are shown before the refusal."""
    data = bytearray(_example(root))
    at = _chunk_at(data, b"fdAT", 4)
    length = struct.unpack_from(">I", data, at)[0]
    data[at + 8 + length] ^= 0xFF
    return bytes(data)


def _cut_inside_the_last_frame(root):
    """Cut inside the last fdAT, after every fcTL: the frames before it are shown first."""
    data = _example(root)
    return data[:_chunk_at(data, b"fdAT", 6) + 20]


def _text_mode_copy(root):
    return _example(root).replace(b"\r\n", b"\n")


# name -> (how the file is made, the reason the engine must name)
BAD_FILES = {
    "gif": (lambda root: _pillow(Image.new("RGB", (4, 4), (1, 2, 3)), "GIF"), "gif_file"),
    "jpeg": (lambda root: _pillow(Image.new("RGB", (8, 8), (9, 9, 9)), "JPEG"), "jpeg_file"),
    "empty": (lambda root: b"", "empty_file"),
    "still": (lambda root: apng_fixtures.still_png(), "still_png"),
    "text mode": (_text_mode_copy, "png_signature_text_mode"),
    "cut inside the last frame": (_cut_inside_the_last_frame, "chunk_data_past_end"),
    "bad CRC in a late frame": (_bad_crc_in_a_late_frame, "chunk_crc"),
    "over 16 MiB": (lambda root: None, "image_length_too_large"),
}

COMMANDS = {
    # command -> arguments after the file, in a fresh output folder
    "sample": lambda out: ["-o", out / "x.png"],
    "info": lambda out: ["--json"],
    "sheet": lambda out: ["-o", out / "sheet.png"],
    "frames": lambda out: ["-o", out / "frames" / "deep"],
}


@pytest.fixture(scope="module")
def bad_files(tmp_path_factory, files):
    from conftest import ROOT
    d = tmp_path_factory.mktemp("bad")
    paths = {}
    for name, (make, _) in BAD_FILES.items():
        if name == "over 16 MiB":
            paths[name] = files["oversize"]
            continue
        paths[name] = d / (name.replace(" ", "-") + ".png")
        paths[name].write_bytes(make(ROOT))
    return paths


@pytest.mark.parametrize("command", sorted(COMMANDS))
@pytest.mark.parametrize("bad", sorted(BAD_FILES))
def test_every_command_reports_the_engines_reason(run, engine, bad_files, tmp_path, bad, command):
    path = bad_files[bad]
    line, name = engine_refusal(engine, path, sampler_rules=command == "sample")
    assert name == BAD_FILES[bad][1]
    done = run(command, path, *COMMANDS[command](tmp_path), cwd=tmp_path)
    assert (done.returncode, done.stderr.decode()) == (65, f"apng-sample: {line}\n")
    assert done.stdout == b"" and os.listdir(tmp_path) == []


def test_a_file_on_standard_input_is_refused_alike(run, engine, bad_files, tmp_path):
    for bad in ("gif", "bad CRC in a late frame", "over 16 MiB"):
        line, _ = engine_refusal(engine, bad_files[bad])
        expected = "apng-sample: -" + line[len(str(bad_files[bad])):] + "\n"
        for command in (["sample", "-", "-o", tmp_path / "x.png"], ["info", "-"]):
            with open(bad_files[bad], "rb") as stdin:
                done = run(*command, stdin=stdin.read())
            assert (done.returncode, done.stderr.decode()) == (65, expected), (bad, command)
    assert os.listdir(tmp_path) == []


def test_batch_reports_the_reason_in_its_rows(run, engine, bad_files, files, tmp_path):
    names = sorted(BAD_FILES)
    listing = tmp_path / "list.txt"
    listing.write_text("".join(f"{bad_files[n]}\t0.35\n" for n in names) + f"{files['example']}\t0.35\n")
    done = run("batch", listing, "-o", tmp_path / "out", "-j", "4")
    assert done.returncode == 65
    rows = list(csv.DictReader(io.StringIO((tmp_path / "out" / "batch-report.tsv").read_text()), delimiter="\t"))
    lines = done.stderr.decode().splitlines()
    for k, (row, name) in enumerate(zip(rows, names)):
        line, reason = engine_refusal(engine, bad_files[name], sampler_rules=True)
        assert (row["status"], row["output"], row["message"], row["reason"]) == ("65", "", line, reason)
        assert lines[k] == f"{listing}:{k + 1}: {line}"
    written = rows[-1]
    assert (written["status"], written["message"], written["reason"]) == ("0", "", "")
    header = (tmp_path / "out" / "batch-report.tsv").read_text().splitlines()[0].split("\t")
    assert header == ["index", "line", "file", "time", "loop_limit", "status", "output", "selected_frame",
                      "animating", "next_change_time", "message", "reason", "frame", "loop_source"]
    assert lines[-1].startswith(f"{len(names) + 1} samples: {len(names) - 1} rejected, 1 too large, 1 written")


def stand_in(tmp_path, name, body):
    script = tmp_path / name
    script.write_text("#!/bin/sh\n" + body + "\n")
    script.chmod(0o755)
    return script


def test_when_the_engine_cannot_say_why(run, sampler, files, tmp_path):
    """With --strict the sampler's refusal stands, and the message says plainly why no reason
    is given; without it the engine samples what the sampler refuses."""
    refusing_sampler = stand_in(tmp_path, "refusing-sampler", "cat >/dev/null; exit 64")
    sleeping_engine = stand_in(tmp_path, "sleeping-engine", "exec sleep 30")
    still, example = files["still"], files["example"]
    cases = [
        (["--strict", "--sampler", refusing_sampler], example,
         f"{example}: refused by the sampler, but its engine accepts the file, so no reason can be given"),
        (["--engine", sleeping_engine, "--timeout", "0.5"], still,
         f"{still}: refused by the sampler (the reason is unknown: the engine timed out after 0.5 s)"),
    ]
    for options, path, message in cases:
        strict = options[:1] == ["--strict"]
        options = options[1:] if strict else options
        done = run(*options, "sample", *(["--strict"] if strict else []), path, "-o", tmp_path / "x.png")
        assert (done.returncode, done.stderr.decode()) == (65, f"apng-sample: {message}\n"), options
        listing = tmp_path / "list.txt"
        listing.write_text(f"{path}\n")
        done = run(*options, "batch", *(["--strict"] if strict else []), listing, "-o", tmp_path / "out")
        row = next(csv.DictReader(io.StringIO((tmp_path / "out" / "batch-report.tsv").read_text()), delimiter="\t"))
        assert (done.returncode, row["status"], row["message"], row["reason"]) == (65, "65", message, "")
    assert not (tmp_path / "x.png").exists()
    # Without --strict, a file the sampler rejects is sampled by the engine.
    done = run("--sampler", refusing_sampler, "sample", example, "-t", "0.35", "-o", tmp_path / "x.png")
    _, direct = apng_fixtures.run_sampler(sampler, open(example, "rb").read(), 0.35)
    assert done.returncode == 0, done.stderr
    assert Image.open(tmp_path / "x.png").tobytes() == direct.pixels


# Pillow's mode -> the reason the sampler's rules give
OTHER_FORMATS = {"P": "palette_image", "L": "greyscale_image", "RGB": "rgb_image", "LA": "grey_alpha_image"}


@pytest.mark.parametrize("mode", sorted(OTHER_FORMATS))
def test_other_pixel_formats(run, engine, tmp_path, mode):
    """APNGs that are not 8-bit RGBA: info, sheet and frames take them, with the engine's
    facts and pictures (expanded to RGBA); sample and batch, which run the sampler, refuse them
    with the reason the engine gives under the sampler's rules."""
    path = tmp_path / "in" / "file.apng"
    path.parent.mkdir()
    path.write_bytes(_apng_of_mode(mode))
    out = tmp_path / "out"
    out.mkdir()
    _, checked = apng_fixtures.run_engine(engine, path.read_bytes())
    assert checked.answer["accepted"]
    info = json.loads(run("info", path, "--json").stdout)
    assert [(f["start"], f["end"], f["width"], f["height"]) for f in info["frames"]] == \
        [(f["start"], f["end"], f["width"], f["height"]) for f in checked.frames]
    _, shown = apng_fixtures.run_engine(engine, path.read_bytes(), apng_fixtures.ENGINE_FRAMES)
    assert run("frames", path, "-o", out / "frames").returncode == 0
    names = sorted(os.listdir(out / "frames"))
    assert [Image.open(out / "frames" / n).tobytes() for n in names] == [shown.pictures[k] for k in range(len(names))]
    done = run("sheet", path, "-o", out / "sheet.png", "-n", "3", "--gap", "0")
    assert done.returncode == 0, done.stderr
    sheet = Image.open(out / "sheet.png")
    assert [sheet.crop((6 * k, 0, 6 * k + 6, 5)).tobytes() for k in range(3)] == [shown.pictures[k] for k in range(3)]
    line, name = engine_refusal(engine, path, sampler_rules=True)
    assert name == OTHER_FORMATS[mode]
    done = run("sample", "--strict", path, "-o", out / "x.png")
    assert (done.returncode, done.stderr.decode()) == (65, f"apng-sample: {line}\n")
    assert not (out / "x.png").exists()
    done = run("sample", path, "-t", "0.15", "-o", out / "x.png")
    assert done.returncode == 0, done.stderr
    assert Image.open(out / "x.png").tobytes() == shown.pictures[1]
