"""Why a file is refused, and the engine's timeline: RejectedError carries the reason and the
sentence a direct run of the engine gives (under the sampler's rules), or says why it has
none; the engine is found like the sampler; info() is the engine's check."""

import io
import os
import struct
import subprocess
import time as clock

import pytest
from PIL import Image

import apng_fixtures
import apng_sampler
from apng_sampler import RejectedError, SamplerNotFound


def _pillow(image, kind, **options):
    out = io.BytesIO()
    image.save(out, kind, **options)
    return out.getvalue()


def _palette_apng():
    frames = [Image.new("RGB", (6, 5), (80 * i, 20, 200)).convert("P") for i in range(3)]
    return _pillow(frames[0], "PNG", save_all=True, append_images=frames[1:], duration=100)


def _bad_crc(example):
    data = bytearray(example)
    data[-5] ^= 0xFF  # the IEND chunk's CRC
    return bytes(data)


# name -> (how the data is made from the example, the reason the engine names)
BAD = {
    "gif": (lambda ex: _pillow(Image.new("RGB", (4, 4)), "GIF"), "gif_file"),
    "jpeg": (lambda ex: _pillow(Image.new("RGB", (8, 8)), "JPEG"), "jpeg_file"),
    "empty": (lambda ex: b"", "empty_file"),
    "still": (lambda ex: apng_fixtures.still_png(), "still_png"),
    "palette": (lambda ex: _palette_apng(), "palette_image"),
    "truncated": (lambda ex: ex[:len(ex) // 2], "actl_frame_count"),
    "bad CRC": (_bad_crc, "chunk_crc"),
}


def engine_answer(engine, data, flags=apng_fixtures.ENGINE_SAMPLER_RULES, announced=None):
    status, response = apng_fixtures.run_engine(engine, data, announced=announced, flags=flags)
    assert status == 0
    return response.answer


@pytest.mark.parametrize("bad", sorted(BAD))
def test_a_refusal_carries_the_engines_reason(sampler, engine, example, bad):
    """strict=True: the reason under the sampler's rules. Without it: the engine's own verdict
    (its sample-mode picture for a pixel format the sampler does not take)."""
    make, reason = BAD[bad]
    data = make(example)
    for strict, flags in ((True, apng_fixtures.ENGINE_SAMPLER_RULES), (False, 0)):
        answer = engine_answer(engine, data, flags=flags)
        assert answer["name"] == reason or not strict
        if answer["accepted"]:
            assert bad == "palette"
            got = apng_sampler.sample(data, 0.35, executable=sampler, engine=engine, strict=strict)
            record, picture = _engine_sample(engine, data, 0.35, 0)
            assert (got.selected_frame, int(got.animating), got.next_change_time, bytes(got.pixels)) == \
                (*record, picture)
            continue
        with pytest.raises(RejectedError) as raised:
            apng_sampler.sample(data, 0.35, executable=sampler, engine=engine, strict=strict)
        e = raised.value
        assert (e.reason, e.sentence, e.status, str(e)) == \
            (answer["name"], answer["sentence"], 64, f"refused: {answer['sentence']} ({answer['name']})")


def test_too_large_data_has_the_engines_reason(engine):
    answer = engine_answer(engine, b"", flags=0, announced=apng_sampler.MAX_IMAGE_BYTES + 1)
    with pytest.raises(apng_sampler.ImageTooLargeError) as raised:
        apng_sampler.sample(bytes(apng_sampler.MAX_IMAGE_BYTES + 1), 0)
    assert (raised.value.reason, raised.value.sentence) == (answer["name"], answer["sentence"])


def stand_in(folder, name, body):
    script = folder / name
    script.write_text("#!/bin/sh\n" + body + "\n")
    script.chmod(0o755)
    return str(script)


def test_the_engine_is_found_like_the_sampler(sampler, engine, tmp_path, monkeypatch):
    """engine=, else $APNG_SAMPLER_ENGINE, else beside the sampler, else on PATH; without one
    the refusal says so, its reason None."""
    still = apng_fixtures.still_png()
    monkeypatch.delenv("APNG_SAMPLER_ENGINE", raising=False)
    alone = tmp_path / "alone"
    alone.mkdir()
    os.symlink(sampler, alone / "apng-sampler")
    monkeypatch.setenv("PATH", str(tmp_path / "empty"))
    with pytest.raises(RejectedError) as raised:
        apng_sampler.sample(still, 0, executable=alone / "apng-sampler")
    assert raised.value.reason is None and str(raised.value).startswith(
        "refused by the sampler (the reason is unknown: apng-sampler-engine is not on PATH")
    with pytest.raises(SamplerNotFound):
        apng_sampler.info(still)

    marks = tmp_path / "marks"
    for where in ("beside", "PATH", "variable", "argument"):
        folder = tmp_path / where
        folder.mkdir()
        script = stand_in(folder, "apng-sampler-engine", f'echo {where} >> "{marks}"\nexec "{engine}"')
        if where == "beside":
            os.symlink(sampler, folder / "apng-sampler")
        elif where == "PATH":
            monkeypatch.setenv("PATH", str(folder))
        elif where == "variable":
            monkeypatch.setenv("APNG_SAMPLER_ENGINE", script)
        exe = folder / "apng-sampler" if where == "beside" else alone / "apng-sampler"
        with pytest.raises(RejectedError) as raised:
            apng_sampler.sample(still, 0, executable=exe, engine=script if where == "argument" else None)
        assert raised.value.reason == "still_png"
        assert marks.read_text().split()[-1] == where


def test_when_the_engine_cannot_say_why(sampler, engine, example, tmp_path):
    still = apng_fixtures.still_png()
    refusing = stand_in(tmp_path, "refusing-sampler", "cat >/dev/null; exit 64")
    garbage = stand_in(tmp_path, "garbage-engine", "cat >/dev/null; printf 'ANS1xxxx'")
    sleeping = stand_in(tmp_path, "sleeping-engine", "exec sleep 30")
    cases = [
        (example, refusing, engine, None,
         "refused by the sampler, but its engine accepts the file, so no reason can be given"),
        (still, sampler, garbage, None,
         "refused by the sampler (the reason is unknown: the engine wrote a malformed response: "
         "it ends inside a record)"),
        (still, sampler, sleeping, 0.5,
         "refused by the sampler (the reason is unknown: the engine timed out after 0.5 s)"),
    ]
    for data, exe, eng, timeout, message in cases:
        start = clock.monotonic()
        with pytest.raises(RejectedError) as raised:
            apng_sampler.sample(data, 0, executable=exe, engine=eng, timeout=timeout, strict=exe == refusing)
        assert (raised.value.reason, raised.value.sentence, str(raised.value)) == (None, None, message)
        assert timeout is None or clock.monotonic() - start < timeout + 2  # one limit for the whole call


def test_info_is_the_engines_check(engine, fixture_files):
    for path in fixture_files:
        data = path.read_bytes()
        got = apng_sampler.info(data, engine=engine, timeout=30)
        status, expected = apng_fixtures.run_engine(engine, data)
        answer = expected.answer
        assert (got.width, got.height, got.frame_count, got.num_plays, got.total_duration) == \
            (answer["width"], answer["height"], answer["frame_count"], answer["num_plays"], answer["total_duration"])
        assert [vars(f) for f in got.frames] == expected.frames
        assert apng_sampler.info_file(path, engine=engine) == got


def test_info_takes_every_pixel_format_and_refuses_with_the_reason(engine, example):
    palette = apng_sampler.info(_palette_apng(), engine=engine)
    assert (palette.width, palette.height, palette.frame_count) == (6, 5, 3)
    for bad in ("gif", "truncated", "bad CRC"):
        data = BAD[bad][0](example)
        answer = engine_answer(engine, data, flags=0)
        with pytest.raises(RejectedError) as raised:
            apng_sampler.info(data, engine=engine)
        assert (raised.value.reason, raised.value.sentence, raised.value.status) == \
            (answer["name"], answer["sentence"], None)


def test_a_malformed_engine_response_is_a_protocol_error(engine, example, tmp_path):
    """The records are held to their order and sizes: a frame left out, a byte after the
    answer, no answer at all."""
    done = subprocess.run([engine], input=apng_fixtures.engine_request(example), capture_output=True, check=True)
    records = apng_fixtures.engine_records(done.stdout)
    join = lambda rs: b"".join(struct.pack("<4sI", k.encode(), len(p)) + p for k, p in rs)
    cases = {
        "frame record 2 is out of order or range": join(records[:1] + records[2:]),
        "bytes follow the answer record": join(records) + b"\0",
        "it has no answer record": join(records[:-1]),
    }
    for problem, response in cases.items():
        (tmp_path / "response").write_bytes(response)
        script = stand_in(tmp_path, "engine", f'cat >/dev/null; cat "{tmp_path / "response"}"')
        with pytest.raises(apng_sampler.ProtocolError, match=f"malformed response: {problem}$"):
            apng_sampler.info(example, engine=script)


def _engine_sample(engine, data, time, loop_limit):
    """The SEL1 record and the picture of a direct run of the engine's sample mode."""
    request = struct.pack("<4I", 0x3145414B, len(data), 4, 0) + data + struct.pack("<Id", loop_limit, time)
    done = subprocess.run([engine], input=request, capture_output=True, timeout=60)
    assert done.returncode == 0
    records = dict(apng_fixtures.engine_records(done.stdout))
    return struct.unpack("<IId", records["SEL1"]), records["PIX1"][16:]


def test_sample_takes_every_pixel_format(sampler, engine, tmp_path):
    """A file the sampler refuses for its pixel format is sampled by the engine: its frame
    record and picture, at every kind of time and loop limit; strict=True refuses it with the
    reason; a strict that is not a bool is a TypeError."""
    for mode in ("P", "L", "LA", "RGB", "1"):
        frames = [Image.new("RGBA", (6, 5), (80 * i, 20, 200, 60 + 90 * i)).convert(mode) for i in range(3)]
        data = _pillow(frames[0], "PNG", save_all=True, append_images=frames[1:], duration=[100, 40, 250])
        for time in (0, 0.1, 0.12, 0.3, 0.39, 1.0, -1):
            for loop_limit in (0, 1, 2):
                got = apng_sampler.sample(data, time, loop_limit, executable=sampler, engine=engine)
                record, picture = _engine_sample(engine, data, time, loop_limit)
                assert (got.selected_frame, int(got.animating), got.next_change_time) == record, (mode, time)
                assert bytes(got.pixels) == picture and (got.width, got.height) == (6, 5)
        path = tmp_path / "file.apng"
        path.write_bytes(data)
        assert bytes(apng_sampler.sample_file(path, 0.2, engine=engine).pixels) == _engine_sample(engine, data, 0.2, 0)[1]
        with pytest.raises(RejectedError) as raised:
            apng_sampler.sample_file(path, 0.2, engine=engine, strict=True)
        assert raised.value.reason == engine_answer(engine, data)["name"] != "none"
    with pytest.raises(TypeError):
        apng_sampler.sample(data, 0, strict=1)


def test_a_malformed_sample_response_leaves_the_refusal(sampler, engine, tmp_path):
    """An engine whose selection names another frame than its picture: the sampler's
    refusal stands, with the problem as the reason it is unknown."""
    frames = [Image.new("RGB", (6, 5), (80 * i, 20, 200)).convert("P") for i in range(3)]
    data = _pillow(frames[0], "PNG", save_all=True, append_images=frames[1:], duration=100)
    script = tmp_path / "engine"
    script.write_text(f"""#!/usr/bin/python3
import subprocess, sys
out = subprocess.run([{engine!r}], input=sys.stdin.buffer.read(), capture_output=True).stdout
at = out.index(b"SEL1") + 8
sys.stdout.buffer.write(out[:at] + bytes([out[at] + 1]) + out[at + 1:])
""")
    script.chmod(0o755)
    with pytest.raises(RejectedError) as raised:
        apng_sampler.sample(data, 0, executable=sampler, engine=script)
    assert str(raised.value) == ("refused by the sampler (the reason is unknown: the engine wrote a malformed "
                                 "response: the selection record does not name the frame of the picture)")
