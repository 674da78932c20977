"""convert(): byte for byte what `apng-sample convert` writes, a file the sampler takes and
samples as the original shows; refusals with the engine's reason; the companion found like
the engine and killed with its engine at the timeout."""

import io
import os
import struct
import subprocess
import time as clock
import zlib

import pytest
from PIL import Image

import apng_fixtures
import apng_sampler
from apng_sampler import RejectedError, SamplerNotFound, SamplerTimeout


@pytest.fixture(scope="session")
def companion():
    path = os.environ.get("APNG_SAMPLE")
    if not path:
        pytest.exit("set APNG_SAMPLE to the built apng-sample (ctest does)", returncode=2)
    return path


def _pillow_apng(mode, size=(7, 5)):
    frames = [Image.new("RGBA", size, (70 * i, 30, 200, 90 + 60 * i)).convert(mode) for i in range(3)]
    buffer = io.BytesIO()
    frames[0].save(buffer, "PNG", save_all=True, append_images=frames[1:], duration=[100, 40, 250], loop=2)
    return buffer.getvalue()


def test_convert_is_the_companions_file(sampler, engine, companion, fixture_files, tmp_path):
    files = {path.name: path.read_bytes() for path in fixture_files}
    files.update({mode: _pillow_apng(mode) for mode in ("P", "L", "LA", "RGB", "1")})
    for name, data in files.items():
        (tmp_path / "in.apng").write_bytes(data)
        subprocess.run([companion, "--engine", engine, "convert", tmp_path / "in.apng", tmp_path / "out.apng"],
                       check=True, capture_output=True)
        got = apng_sampler.convert(data, engine=engine, companion=companion, timeout=30)
        assert got == (tmp_path / "out.apng").read_bytes(), name
        # The sampler takes it and shows what the original shows, at the file's loop count.
        for time in (0.0, 0.12, 0.3, 1.0, 2.5):
            original = apng_sampler.sample(data, time, executable=sampler, engine=engine)
            status, converted = apng_fixtures.run_sampler(sampler, got, time, original.loop_limit or 0)
            assert status == 0, name
            assert (converted.selected_frame, converted.animating, converted.pixels) == \
                (original.selected_frame, int(original.animating), bytes(original.pixels)), (name, time)
        assert apng_sampler.info(got, engine=engine).num_plays == apng_sampler.info(data, engine=engine).num_plays


def test_a_refusal_has_the_engines_reason(engine, companion, example):
    damaged = bytearray(example)
    damaged[-5] ^= 0xFF
    for data in (bytes(damaged), example[:100], b"GIF89a"):
        status, expected = apng_fixtures.run_engine(engine, data)
        with pytest.raises(RejectedError) as raised:
            apng_sampler.convert(data, engine=engine, companion=companion)
        e = raised.value
        assert (e.reason, e.sentence, e.status, str(e)) == (
            expected.answer["name"], expected.answer["sentence"], 65,
            f"refused: {expected.answer['sentence']} ({expected.answer['name']})")


def _noisy_palette_apng(frame_count):
    """2048 x 2048 frames of random palette indices into random colours: about 4 MiB each
    as stored, 6 to 8 MiB each as 8-bit RGBA."""
    chunk = apng_fixtures.chunk
    out = apng_fixtures.PNG_SIGNATURE + chunk(b"IHDR", struct.pack(">IIBBBBB", 2048, 2048, 8, 3, 0, 0, 0))
    out += chunk(b"PLTE", os.urandom(768)) + chunk(b"acTL", struct.pack(">II", frame_count, 0))
    for i in range(frame_count):
        rows = b"".join(b"\0" + os.urandom(2048) for _ in range(2048))
        out += chunk(b"fcTL", struct.pack(">IIIIIHHBB", max(0, 2 * i - 1), 2048, 2048, 0, 0, 1, 10, 0, 0))
        data = zlib.compress(rows, 1)
        out += chunk(b"IDAT", data) if i == 0 else chunk(b"fdAT", struct.pack(">I", 2 * i) + data)
    return out + chunk(b"IEND", b"")


def test_a_conversion_past_16_mib_is_refused(engine, companion):
    """The engine accepts the file, so the refusal has no reason; the message is the
    companion's."""
    data = _noisy_palette_apng(3)
    assert len(data) < apng_sampler.MAX_IMAGE_BYTES
    assert apng_sampler.info(data, engine=engine).frame_count == 3
    with pytest.raises(RejectedError) as raised:
        apng_sampler.convert(data, engine=engine, companion=companion, timeout=60)
    e = raised.value
    assert (e.reason, e.sentence, e.status) == (None, None, 65)
    assert str(e).startswith("refused by apng-sample convert: -: as 8-bit RGBA it takes more than"), str(e)


def test_the_companion_is_found_like_the_engine(engine, companion, example, tmp_path, monkeypatch):
    """companion=, else $APNG_SAMPLE, else beside the engine, else on PATH; none found is
    SamplerNotFound."""
    monkeypatch.delenv("APNG_SAMPLE", raising=False)
    monkeypatch.setenv("PATH", str(tmp_path / "empty"))
    alone = tmp_path / "alone"
    alone.mkdir()
    (alone / "apng-sampler-engine").symlink_to(engine)
    with pytest.raises(SamplerNotFound, match="apng-sample is not on PATH"):
        apng_sampler.convert(example, engine=alone / "apng-sampler-engine")
    expected = apng_sampler.convert(example, engine=engine, companion=companion)
    marks = tmp_path / "marks"
    for where in ("beside", "PATH", "variable", "argument"):
        folder = tmp_path / where
        folder.mkdir()
        script = folder / "apng-sample"
        script.write_text(f'#!/bin/sh\necho {where} >> "{marks}"\nexec "{companion}" "$@"\n')
        script.chmod(0o755)
        eng = alone / "apng-sampler-engine"
        if where == "beside":
            (folder / "apng-sampler-engine").symlink_to(engine)
            eng = folder / "apng-sampler-engine"
        elif where == "PATH":
            monkeypatch.setenv("PATH", str(folder))
        elif where == "variable":
            monkeypatch.setenv("APNG_SAMPLE", str(script))
        got = apng_sampler.convert(example, engine=eng, companion=script if where == "argument" else None)
        assert got == expected and marks.read_text().split()[-1] == where
    assert apng_sampler.find_companion(engine=alone / "apng-sampler-engine") == str(tmp_path / "variable" / "apng-sample")


def test_timeout_kills_the_companion_and_its_engine(engine, example, tmp_path):
    """A stand-in whose child sleeps: the whole session is killed, the child included."""
    script = tmp_path / "apng-sample"
    script.write_text(f'#!/bin/sh\nsleep 30 &\necho $! > "{tmp_path / "child"}"\nwait\n')
    script.chmod(0o755)
    start = clock.monotonic()
    with pytest.raises(SamplerTimeout, match="timed out after 0.5 s"):
        apng_sampler.convert(example, engine=engine, companion=script, timeout=0.5)
    assert clock.monotonic() - start < 5
    child = int((tmp_path / "child").read_text())
    deadline = clock.monotonic() + 5
    while os.path.exists(f"/proc/{child}") and "zombie" not in open(f"/proc/{child}/status").read().lower():
        assert clock.monotonic() < deadline, "the companion's child still runs"
        clock.sleep(0.05)


def test_companion_failures(engine, example, tmp_path):
    cases = {
        "69": (apng_sampler.SamplerNotFound, "the companion cannot run the engine: no engine here"),
        "70": (apng_sampler.ProtocolError, "the companion failed (exit status 70): no engine here"),
        "0": (apng_sampler.ProtocolError, "the companion wrote something other than a PNG file the sampler takes"),
    }
    for status, (error, message) in cases.items():
        script = tmp_path / f"companion-{status}"
        script.write_text(f'#!/bin/sh\ncat >/dev/null\necho "apng-sample: no engine here" >&2\nexit {status}\n')
        script.chmod(0o755)
        with pytest.raises(error) as raised:
            apng_sampler.convert(example, engine=engine, companion=script)
        assert str(raised.value) == message


@pytest.mark.parametrize("arguments,error", [
    ({"data": "an APNG"}, TypeError),
    ({"data": None}, TypeError),
    ({"data": bytes(apng_sampler.MAX_IMAGE_BYTES + 1)}, apng_sampler.ImageTooLargeError),
    ({"timeout": -1}, ValueError),
    ({"companion": ""}, ValueError),
    ({"companion": 3}, TypeError),
    ({"engine": "a\0b"}, ValueError),
])
def test_bad_arguments(example, tmp_path, arguments, error):
    mark = tmp_path / "ran"
    script = tmp_path / "apng-sample"
    script.write_text(f'#!/bin/sh\n: > "{mark}"\n')
    script.chmod(0o755)
    name = next(iter(arguments))
    with pytest.raises(error, match=f"^{name} "):
        apng_sampler.convert(**{"data": example, "companion": str(script), **arguments})
    assert not mark.exists()
