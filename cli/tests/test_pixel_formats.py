"""Every PNG pixel format in every command: sample and batch fall back to the engine's sample
mode when the sampler rejects a file, --strict keeps the sampler's rules, and convert writes
an 8-bit RGBA APNG that the sampler samples, at every time and loop limit, to the pictures
and frame records the engine gives for the original."""

import csv
import io
import json
import os
import struct
import subprocess
import zlib

import pytest
from PIL import Image

import apng_fixtures
from conftest import ROOT, engine_refusal

CORPUS = ROOT / "fuzz" / "corpus" / "fuzz_engine"

# corpus file -> (what it is, the reason the sampler's rules give)
FORMATS = {
    "format-33": ("palette 1-bit with tRNS", "palette_image"),
    "format-09": ("palette 2-bit with tRNS", "palette_image"),
    "format-04": ("palette 4-bit with tRNS", "palette_image"),
    "format-12": ("palette 8-bit with tRNS", "palette_image"),
    "format-22": ("palette 8-bit with tRNS, interlaced", "palette_image"),
    "format-05": ("RGBA 16-bit", "rgba16_image"),
    "format-40": ("RGBA 16-bit, interlaced", "rgba16_image"),
    "format-43": ("greyscale 16-bit with a tRNS key", "greyscale_image"),
    "format-38": ("greyscale 8-bit with a tRNS key", "greyscale_image"),
    "format-13": ("greyscale 4-bit with a tRNS key, interlaced", "greyscale_image"),
    "format-30": ("RGB 8-bit, interlaced", "rgb_image"),
    "format-00": ("RGB 16-bit with a tRNS key", "rgb_image"),
    "format-47": ("greyscale and alpha 16-bit, interlaced", "grey_alpha_image"),
    "format-11": ("greyscale and alpha 8-bit", "grey_alpha_image"),
    "format-29": ("RGBA 8-bit, interlaced", "interlaced_image"),
}

ENGINE_CHECK, ENGINE_SAMPLE = 1, 4


def corpus_apng(name):
    """The APNG inside a sampler request of the corpus: the 16-byte header and the time removed."""
    raw = (CORPUS / name).read_bytes()
    assert raw[:4] == b"KAT1"
    (length,) = struct.unpack_from("<I", raw, 4)
    assert len(raw) == 16 + length + 8
    return raw[16:16 + length]


class Sampled:
    """The engine's sample mode: frame records, the one picture, the selection record (SEL1
    payload), the answer."""

    def __init__(self, raw):
        self.frames, self.picture, self.selection, self.answer = [], None, None, None
        for kind, payload in apng_fixtures.engine_records(raw):
            if kind == "FRM1":
                self.frames.append(payload)
            elif kind == "PIX1":
                assert self.picture is None
                self.picture = payload[16:]
            elif kind == "SEL1":
                self.selection = payload
            elif kind == "ANS1":
                self.answer = apng_fixtures.EngineResponse(struct.pack("<4sI", b"ANS1", len(payload)) + payload).answer
            else:
                raise AssertionError(kind)

    @property
    def record(self):
        """(selected frame, animating, next change) as the sampler's response has it."""
        return struct.unpack("<IId", self.selection)


def engine_sample(engine, image, time, loop_limit=0, flags=0):
    req = b"".join(apng_fixtures.engine_request_parts(image, ENGINE_SAMPLE, flags, at=(time, loop_limit)))
    done = subprocess.run([engine], input=req, capture_output=True, timeout=60)
    assert done.returncode == 0
    return Sampled(done.stdout)


def frame_records(engine, image, flags=0):
    """The FRM1 payloads of the engine's check of a file, and its answer."""
    done = subprocess.run([engine], input=apng_fixtures.engine_request(image, ENGINE_CHECK, flags=flags),
                          capture_output=True, timeout=60)
    assert done.returncode == 0
    answer = apng_fixtures.EngineResponse(done.stdout).answer
    return [p for k, p in apng_fixtures.engine_records(done.stdout) if k == "FRM1"], answer


def times_to_try(frames):
    """Frame starts, mid-frame, the end of the play, past it and before the start."""
    ends = [struct.unpack_from("<2d", f, 40)[1] for f in frames]
    starts = [0.0] + ends[:-1]
    total = ends[-1]
    return sorted(set(starts + [(s + e) / 2 for s, e in zip(starts, ends)] +
                      [total, total * 1.5, total * 2 + starts[-1], 7 * total + 1e-3]))


# --- a file of our own: a default image outside the animation, a first frame smaller than the
# canvas blended OVER with translucent palette entries, every dispose op, a loop count --------

def _chunk(kind, data):
    return apng_fixtures.chunk(kind, data)


def _palette_rows(width, height, pick):
    """2-bit palette rows (filter 0), pixel (x, y) -> index pick(x, y)."""
    out = b""
    for y in range(height):
        bits = [pick(x, y) for x in range(width)] + [0] * (-width % 4)
        out += b"\0" + bytes((bits[i] << 6) | (bits[i + 1] << 4) | (bits[i + 2] << 2) | bits[i + 3]
                             for i in range(0, len(bits), 4))
    return zlib.compress(out)


def palette_file_with_a_separate_default_image():
    width, height = 9, 7
    fctl = lambda seq, w, h, x, y, num, den, dispose, blend: _chunk(
        b"fcTL", struct.pack(">IIIIIHHBB", seq, w, h, x, y, num, den, dispose, blend))
    frames = [  # (w, h, x, y, delay num, den, dispose, blend)
        (5, 4, 2, 1, 7, 100, 2, 1),
        (9, 7, 0, 0, 0, 0, 0, 1),
        (4, 3, 4, 3, 25, 1000, 1, 1),
        (3, 5, 1, 2, 3, 0, 0, 0),
    ]
    out = apng_fixtures.PNG_SIGNATURE + _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 2, 3, 0, 0, 0))
    out += _chunk(b"acTL", struct.pack(">II", len(frames), 3))
    out += _chunk(b"PLTE", bytes([10, 200, 30, 250, 5, 60, 90, 91, 92, 0, 0, 255]))
    out += _chunk(b"tRNS", bytes([0, 77, 180]))  # the fourth entry opaque
    out += _chunk(b"IDAT", _palette_rows(width, height, lambda x, y: 3))
    seq = 0
    for k, (w, h, x, y, num, den, dispose, blend) in enumerate(frames):
        out += fctl(seq, w, h, x, y, num, den, dispose, blend)
        out += _chunk(b"fdAT", struct.pack(">I", seq + 1) + _palette_rows(w, h, lambda i, j: (i + 2 * j + k) % 4))
        seq += 2
    return out + _chunk(b"IEND", b"")


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    d = tmp_path_factory.mktemp("formats")
    paths = {}
    for name in FORMATS:
        paths[name] = d / f"{name}.apng"
        paths[name].write_bytes(corpus_apng(name))
    paths["separate-default"] = d / "separate-default.apng"
    paths["separate-default"].write_bytes(palette_file_with_a_separate_default_image())
    paths["rgba"] = ROOT / "examples" / "bouncing.apng"
    paths["ffmpeg"] = ROOT / "tests" / "fixtures" / "ffmpeg_testsrc2.apng"
    paths["apngasm"] = ROOT / "tests" / "fixtures" / "apngasm_soft_ball.apng"
    return paths


def test_the_built_file_is_what_it_should_be(engine, sampler, inputs):
    """The hand-built palette file is accepted by the engine, refused by the sampler, and its
    first frame does not cover the canvas (so it cannot be the IDAT image as it is)."""
    data = inputs["separate-default"].read_bytes()
    frames, answer = frame_records(engine, data)
    assert answer["accepted"] and answer["num_plays"] == 3 and len(frames) == 4
    assert struct.unpack_from("<5I", frames[0])[1:] == (2, 1, 5, 4)
    assert apng_fixtures.run_sampler(sampler, data, 0)[0] == 64


@pytest.mark.parametrize("name", sorted(FORMATS) + ["separate-default"])
def test_sample_and_batch_take_every_format(run, engine, sampler, inputs, tmp_path, name):
    """sample and batch give the engine's sample-mode picture and frame record of a file the
    sampler rejects, at every kind of time and loop limit."""
    path = inputs[name]
    data = path.read_bytes()
    assert apng_fixtures.run_sampler(sampler, data, 0)[0] == 64
    frames, _ = frame_records(engine, data)
    cases = [(t, loop) for t in times_to_try(frames) for loop in (0, 1, 2)]
    listing = tmp_path / "list.txt"
    listing.write_text("".join(f"{path}\t{t!r}\t{loop}\n" for t, loop in cases))
    done = run("batch", listing, "-o", tmp_path / "out", "-j", "3")
    assert done.returncode == 0, done.stderr
    rows = list(csv.DictReader(io.StringIO((tmp_path / "out" / "batch-report.tsv").read_text()), delimiter="\t"))
    assert len(rows) == len(cases)
    for row, (t, loop) in zip(rows, cases):
        expected = engine_sample(engine, data, t, loop)
        assert expected.answer["accepted"], (t, loop)
        selected, animating, next_change = expected.record
        assert (int(row["selected_frame"]), row["animating"], float(row["next_change_time"])) == \
            (selected, "1" if animating else "0", next_change), (t, loop)
        assert Image.open(tmp_path / "out" / row["output"]).convert("RGBA").tobytes() == expected.picture, (t, loop)
    for t, loop in cases[1::7]:
        done = run("sample", path, "-t", repr(t), "-l", str(loop), "-o", tmp_path / "x.png", "--json")
        assert done.returncode == 0, done.stderr
        expected = engine_sample(engine, data, t, loop)
        report = json.loads(done.stdout)
        selected, animating, next_change = expected.record
        assert (report["selected_frame"], report["animating"], report["next_change_time"]) == \
            (selected, bool(animating), next_change)
        assert Image.open(tmp_path / "x.png").tobytes() == expected.picture


@pytest.mark.parametrize("name", sorted(FORMATS))
def test_strict_refuses_what_the_sampler_refuses(run, engine, inputs, tmp_path, name):
    """--strict, before or after the command: the sampler's rules in every command, the
    reason named, nothing written."""
    path = inputs[name]
    line, reason = engine_refusal(engine, path, sampler_rules=True)
    assert reason == FORMATS[name][1]
    out = tmp_path / "out"
    listing = tmp_path / "list.txt"
    listing.write_text(f"{path}\t0.15\n")
    commands = [
        ["sample", path, "-t", "0.15", "-o", out / "x.png"],
        ["info", path],
        ["sheet", path, "-o", out / "sheet.png"],
        ["frames", path, "-o", out / "frames"],
        ["convert", path, out / "c.apng"],
    ]
    for command in commands:
        for args in (["--strict", *command], [command[0], "--strict", *command[1:]]):
            done = run(*args)
            assert (done.returncode, done.stdout, done.stderr.decode()) == (65, b"", f"apng-sample: {line}\n"), args
            assert not out.exists(), args
    done = run("batch", "--strict", listing, "-o", out)
    row = next(csv.DictReader(io.StringIO((out / "batch-report.tsv").read_text()), delimiter="\t"))
    assert (done.returncode, row["status"], row["message"], row["reason"]) == (65, "65", line, reason)
    assert sorted(os.listdir(out)) == ["batch-report.tsv"]


def test_strict_keeps_the_sampler_for_its_own_files(run, sampler, inputs, tmp_path):
    """An 8-bit RGBA file goes through the sampler as ever, with --strict or without."""
    path = inputs["rgba"]
    _, direct = apng_fixtures.run_sampler(sampler, path.read_bytes(), 0.35, 2)
    for strict in ([], ["--strict"]):
        done = run("sample", *strict, path, "-t", "0.35", "-l", "2", "-o", tmp_path / "x.png")
        assert done.returncode == 0, done.stderr
        assert Image.open(tmp_path / "x.png").tobytes() == direct.pixels


def test_a_time_refusal_is_named(run, inputs, tmp_path):
    """A time too large for the next change is the engine's refusal of the time, whichever
    path the sample takes."""
    for name, strict in (("format-12", []), ("rgba", []), ("rgba", ["--strict"])):
        done = run("sample", *strict, inputs[name], "-t", "1.79e308", "-o", tmp_path / "x.png")
        assert done.returncode == 65 and done.stderr.decode().endswith("(next_change_not_finite)\n"), \
            (name, strict, done.stderr)
    assert not (tmp_path / "x.png").exists()


def test_a_file_the_engine_refuses_too(run, engine, inputs, tmp_path):
    """A damaged palette file: sample and batch report the engine's own reason (not the
    sampler's rules', which would stop at the palette)."""
    data = bytearray(inputs["format-12"].read_bytes())
    data[-20] ^= 0xFF  # inside the last frame's data: its chunk CRC fails
    path = tmp_path / "damaged.apng"
    path.write_bytes(bytes(data))
    line, reason = engine_refusal(engine, path)
    assert reason not in ("palette_image", "none")
    done = run("sample", path, "-o", tmp_path / "x.png")
    assert (done.returncode, done.stderr.decode()) == (65, f"apng-sample: {line}\n")
    assert not (tmp_path / "x.png").exists()


# The 8-bit RGBA files (the bundled example, and the independent encoders') have rows of
# every filter type, which their regions must come through unfiltered.
@pytest.mark.parametrize("name", sorted(FORMATS) + ["separate-default", "rgba", "ffmpeg", "apngasm"])
def test_convert_samples_as_the_original(run, engine, sampler, inputs, tmp_path, name):
    """The converted file: accepted by the sampler, the same frame records (every field) and
    loop count as the original, and at every time and loop limit the sampler's picture and
    frame record of it are the engine's of the original."""
    original = inputs[name].read_bytes()
    out = tmp_path / "converted.apng"
    done = run("convert", inputs[name], out)
    assert done.returncode == 0, done.stderr
    converted = out.read_bytes()
    assert converted[24:29] == bytes([8, 6, 0, 0, 0])  # IHDR: 8-bit RGBA, not interlaced
    before, answer = frame_records(engine, original)
    after, converted_answer = frame_records(engine, converted, flags=apng_fixtures.ENGINE_SAMPLER_RULES)
    assert after == before
    assert converted_answer["num_plays"] == answer["num_plays"]
    for t in times_to_try(before):
        for loop in (0, 1, 2):
            expected = engine_sample(engine, original, t, loop)
            status, response = apng_fixtures.run_sampler(sampler, converted, t, loop)
            assert status == 0, (t, loop)
            assert (response.selected_frame, response.animating, response.next_change_time) == expected.record, (t, loop)
            assert response.pixels == expected.picture, (t, loop)


def test_convert_refusals(run, engine, files, inputs, tmp_path):
    """A refused file writes nothing (and leaves an existing output as it was); the output is
    never the input, by any name; a missing output folder is a failure to create."""
    out = tmp_path / "out.apng"
    for name in ("still", "truncated"):
        line, _ = engine_refusal(engine, files[name])
        done = run("convert", files[name], out)
        assert (done.returncode, done.stderr.decode()) == (65, f"apng-sample: {line}\n"), name
    assert os.listdir(tmp_path) == []
    out.write_bytes(b"kept")
    assert run("convert", files["still"], out).returncode == 65
    assert out.read_bytes() == b"kept"

    source = tmp_path / "in.apng"
    source.write_bytes(inputs["format-09"].read_bytes())
    (tmp_path / "link.apng").symlink_to(source)
    for target in (source, tmp_path / "link.apng", tmp_path / "." / "in.apng"):
        done = run("convert", source, target)
        assert done.returncode == 64 and "is the input file" in done.stderr.decode(), target
    assert source.read_bytes() == inputs["format-09"].read_bytes()
    assert sorted(os.listdir(tmp_path)) == ["in.apng", "link.apng", "out.apng"]
    done = run("convert", source, tmp_path / "no-such-folder" / "x.apng")
    assert done.returncode == 73


def test_convert_to_standard_output(run, sampler, inputs):
    done = run("convert", inputs["format-05"], "-")
    assert done.returncode == 0 and done.stdout[:8] == apng_fixtures.PNG_SIGNATURE
    assert apng_fixtures.run_sampler(sampler, done.stdout, 0.25)[0] == 0
    assert done.stderr.decode().startswith("standard output: 11 x 9, 5 frames, 8-bit RGBA")


def test_convert_refuses_what_the_sampler_could_not_hold(run, engine, tmp_path):
    """Three 2048 x 2048 frames of random palette indices: 12 MB as a palette file, more than
    16 MiB as 8-bit RGBA. Refused with status 65, nothing written."""
    import random
    r = random.Random(7)
    side = 2048
    data = apng_fixtures.PNG_SIGNATURE + _chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 3, 0, 0, 0))
    data += _chunk(b"acTL", struct.pack(">II", 3, 0)) + _chunk(b"PLTE", r.randbytes(768)) + _chunk(b"tRNS", r.randbytes(256))
    for k in range(3):
        data += _chunk(b"fcTL", struct.pack(">IIIIIHHBB", 2 * k - (k > 0), side, side, 0, 0, 1, 10, 0, 0))
        pixels = zlib.compress(b"".join(b"\0" + r.randbytes(side) for _ in range(side)), 1)
        data += _chunk(b"IDAT", pixels) if k == 0 else _chunk(b"fdAT", struct.pack(">I", 2 * k) + pixels)
    path = tmp_path / "noise.apng"
    path.write_bytes(data + _chunk(b"IEND", b""))
    assert frame_records(engine, path.read_bytes())[1]["accepted"]
    done = run("convert", path, tmp_path / "out.apng")
    assert (done.returncode, done.stderr.decode()) == (
        65, f"apng-sample: {path}: as 8-bit RGBA it takes more than the 16,777,216 bytes the sampler takes; "
            "nothing is written\n")
    assert os.listdir(tmp_path) == ["noise.apng"]
