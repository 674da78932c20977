"""frames(): every frame as the engine's frames mode shows it, read as it comes; the engine
killed when the consumer stops early or the time runs out; a refusal partway raised after
the frames before it; a malformed stream a ProtocolError."""

import io
import os
import struct
import subprocess
import time as clock

import pytest
from PIL import Image

import apng_fixtures
import apng_sampler
from apng_sampler import ProtocolError, RejectedError, SamplerTimeout


def _formats():
    """Files in pixel formats the sampler does not take (the fixtures have the ops)."""
    out = {}
    for mode in ("P", "LA", "RGB"):
        frames = [Image.new("RGBA", (7, 5), (70 * i, 30, 200, 90 + 60 * i)).convert(mode) for i in range(3)]
        buffer = io.BytesIO()
        frames[0].save(buffer, "PNG", save_all=True, append_images=frames[1:], duration=[100, 40, 250])
        out[mode] = buffer.getvalue()
    return out


def test_frames_are_the_engines_and_the_samplers(sampler, engine, fixture_files):
    files = {path.name: path.read_bytes() for path in fixture_files}
    files.update(_formats())
    for name, data in files.items():
        status, expected = apng_fixtures.run_engine(engine, data, apng_fixtures.ENGINE_FRAMES)
        assert status == 0 and expected.answer["accepted"], name
        got = list(apng_sampler.frames(data, engine=engine, timeout=30))
        assert [vars(f.info) for f in got] == expected.frames, name
        assert [f.index for f in got] == list(range(len(expected.frames)))
        for frame in got:
            assert bytes(frame.pixels) == expected.pictures[frame.index], (name, frame.index)
            assert (frame.width, frame.height) == (expected.answer["width"], expected.answer["height"])
            assert (frame.start, frame.end) == (frame.info.start, frame.info.end)
            # The frame as shown is the picture sampled anywhere in its span.
            shown = apng_sampler.sample(data, frame.start, 0, executable=sampler, engine=engine)
            assert shown.selected_frame == frame.index and shown.pixels == frame.pixels, (name, frame.index)
        assert got[0].to_pil().tobytes() == bytes(got[0].pixels)
        assert got[-1].to_numpy().shape == (got[-1].height, got[-1].width, 4)


def watched(tmp_path, engine):
    """The engine behind a script that records its process id (exec keeps it)."""
    pid_file = tmp_path / "pid"
    script = tmp_path / "engine"
    script.write_text(f'#!/bin/sh\necho $$ > "{pid_file}"\nexec "{engine}"\n')
    script.chmod(0o755)
    return str(script), lambda: int(pid_file.read_text())


def gone(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    return False


def test_stopping_early_kills_the_engine(engine, tmp_path):
    """Frames of 16 MiB: the engine waits on the full pipe for the second while the first is
    read; closing the iterator (and leaving a for loop by break) ends it."""
    data = apng_fixtures.large_apng(2048, 2048, 4)
    script, pid = watched(tmp_path, engine)
    stream = apng_sampler.frames(data, engine=script)
    assert not (tmp_path / "pid").exists()        # nothing runs before the first frame is asked for
    first = next(stream)
    assert first.index == 0 and len(first.pixels) == 4 * 2048 * 2048
    assert not gone(pid())
    stream.close()
    assert gone(pid())
    for frame in apng_sampler.frames(data, engine=script):
        break
    assert gone(pid())


def test_timeout_kills_the_engine(engine, example, tmp_path):
    sleeping = tmp_path / "sleeping"
    sleeping.write_text(f'#!/bin/sh\necho $$ > "{tmp_path / "pid"}"\nexec sleep 30\n')
    sleeping.chmod(0o755)
    start = clock.monotonic()
    with pytest.raises(SamplerTimeout, match="timed out after 0.4 s"):
        list(apng_sampler.frames(example, engine=sleeping, timeout=0.4))
    assert clock.monotonic() - start < 5
    assert gone(int((tmp_path / "pid").read_text()))


def test_a_refusal_partway_follows_the_frames_before_it(engine, example):
    """The third frame's data is damaged: two frames, then the engine's reason."""
    data = bytearray(example)
    at = [i for i in range(len(data)) if data[i:i + 4] == b"fdAT"][1]
    data[at + 12] ^= 0xFF                       # inside the third frame's data: its CRC fails
    status, expected = apng_fixtures.run_engine(engine, bytes(data), apng_fixtures.ENGINE_FRAMES)
    assert not expected.answer["accepted"]
    got = []
    with pytest.raises(RejectedError) as raised:
        for frame in apng_sampler.frames(bytes(data), engine=engine):
            got.append(frame.index)
    assert got == sorted(expected.pictures) == [0, 1]
    assert (raised.value.reason, raised.value.sentence, raised.value.status) == \
        (expected.answer["name"], expected.answer["sentence"], None)


def test_a_malformed_stream_is_a_protocol_error(engine, example, tmp_path):
    done = subprocess.run([engine], input=apng_fixtures.engine_request(example, apng_fixtures.ENGINE_FRAMES),
                          capture_output=True, check=True)
    records = apng_fixtures.engine_records(done.stdout)
    join = lambda rs: b"".join(struct.pack("<4sI", k.encode(), len(p)) + p for k, p in rs)
    second_picture = [i for i, (k, _) in enumerate(records) if k == "PIX1"][1]
    renumbered = list(records)
    kind, payload = renumbered[second_picture]
    renumbered[second_picture] = (kind, struct.pack("<I", 5) + payload[4:])
    cases = {
        "picture record 5 does not follow its frame record": join(renumbered),
        "a frame has no picture": join(records[:second_picture] + records[second_picture + 1:]),
        "bytes follow the answer record": join(records) + b"\0",
        "it has no answer record": join(records[:-1]),
        "it ends inside a record": join(records)[:100],
        "a record of unknown kind b'XYZ1'": join([("XYZ1", b"")] + records),
    }
    for problem, response in cases.items():
        (tmp_path / "response").write_bytes(response)
        script = tmp_path / "engine"
        script.write_text(f'#!/bin/sh\ncat >/dev/null; cat "{tmp_path / "response"}"\n')
        script.chmod(0o755)
        with pytest.raises(ProtocolError, match=f"malformed response: {problem}$"):
            list(apng_sampler.frames(example, engine=script))


@pytest.mark.parametrize("arguments,error", [
    ({"data": "an APNG"}, TypeError),
    ({"data": bytes(apng_sampler.MAX_IMAGE_BYTES + 1)}, apng_sampler.ImageTooLargeError),
    ({"timeout": 0}, ValueError),
    ({"timeout": "5"}, TypeError),
    ({"engine": ""}, ValueError),
    ({"engine": 7}, TypeError),
])
def test_bad_arguments_raise_at_the_call(example, arguments, error):
    name = next(iter(arguments))
    with pytest.raises(error, match=f"^{name} "):
        apng_sampler.frames(**{"data": example, **arguments})
