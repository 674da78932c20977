"""The client against the real sampler: every field and pixel as the sampler wrote it, the
failure statuses as distinct exceptions, large responses without copies."""

import os
import time as clock

import numpy
import pytest

import apng_fixtures
import apng_sampler
from apng_sampler import (AbortedError, DamagedSamplerError, ProtocolError,
                          RejectedError, SamplerError, SamplerNotFound, SamplerTimeout)


@pytest.mark.parametrize("time,loop", [(0.0, 0), (0.35, 0), (0.45, 0), (-3.0, 0), (2.5, 1), (1e308, 3), (9.99, 7)])
def test_sample_is_the_samplers_response(sampler, fixture_files, time, loop):
    for path in fixture_files:
        data = path.read_bytes()
        got = apng_sampler.sample(data, time, loop_limit=loop, executable=sampler)
        status, expected = apng_fixtures.run_sampler(sampler, data, time, loop)
        assert status == 0
        assert (got.width, got.height, got.frame_count) == (expected.width, expected.height, expected.frame_count)
        assert got.record == apng_sampler.FrameRecord(expected.selected_frame, expected.animating == 1,
                                                       expected.next_change_time)
        assert got.pixels == expected.pixels
        assert got.to_pil().tobytes() == expected.pixels and got.to_pil().mode == "RGBA"
        array = got.to_numpy()
        assert array.shape == (got.height, got.width, 4) and array.dtype == numpy.uint8
        assert array.tobytes() == expected.pixels


def test_inputs_of_every_bytes_like_kind_and_the_lookup(sampler, example, monkeypatch, tmp_path):
    monkeypatch.setenv("APNG_SAMPLER", sampler)
    reference = apng_sampler.sample(example, 0.35)
    for data in (bytearray(example), memoryview(example)):
        assert apng_sampler.sample(data, 0.35).pixels == reference.pixels
    (tmp_path / "a.apng").write_bytes(example)
    assert apng_sampler.sample_file(tmp_path / "a.apng", 0.35).pixels == reference.pixels
    monkeypatch.delenv("APNG_SAMPLER")
    monkeypatch.setenv("PATH", str(tmp_path))
    with pytest.raises(SamplerNotFound):
        apng_sampler.sample(example, 0)
    os.symlink(sampler, tmp_path / "apng-sampler")
    assert apng_sampler.sample(example, 0.35).pixels == reference.pixels


def test_the_largest_canvas_is_read_without_copies(sampler):
    data = apng_fixtures.large_apng(2048, 2048, 1)
    got = apng_sampler.sample(data, 0, executable=sampler)
    status, expected = apng_fixtures.run_sampler(sampler, data, 0)
    assert (got.width, got.height) == (2048, 2048) and got.pixels == expected.pixels
    array = got.to_numpy()
    # The array, the image and the pixels are views of the one buffer the response was read into.
    assert numpy.shares_memory(array, numpy.frombuffer(got.pixels, dtype=numpy.uint8))
    assert not array.flags.writeable and got.pixels.readonly


def stand_in(tmp_path, name, body):
    """A script in the sampler's place, for what the real one never does on request."""
    script = tmp_path / name
    script.write_text("#!/bin/sh\n" + body + "\n")
    script.chmod(0o755)
    return str(script)


def test_failures_are_distinct_exceptions(sampler, example, tmp_path):
    damaged = bytearray(open(sampler, "rb").read())
    damaged[damaged.index(b"KSM1") + 40] ^= 1
    (tmp_path / "damaged").write_bytes(bytes(damaged))
    (tmp_path / "damaged").chmod(0o755)
    cases = [
        (apng_fixtures.still_png(), 0, sampler, RejectedError, 64),
        (example[: len(example) // 2], 0, sampler, RejectedError, 64),
        (example, 0, stand_in(tmp_path, "aborts", "cat >/dev/null; exit 2"), AbortedError, 2),
        (example, 0, str(tmp_path / "damaged"), DamagedSamplerError, 65),
        (example, 0, stand_in(tmp_path, "odd", "cat >/dev/null; exit 3"), ProtocolError, 3),
        (example, 0, stand_in(tmp_path, "garbage", "cat >/dev/null; printf KAG1xxxx"), ProtocolError, 0),
        (example, 0, str(tmp_path / "absent"), SamplerNotFound, None),
    ]
    for data, time, exe, error, status in cases:
        with pytest.raises(error) as raised:
            apng_sampler.sample(data, time, executable=exe)
        assert raised.value.status == status, (exe, error)
    # The three statuses of the sampler are told apart, not one a kind of another.
    for a in (RejectedError, AbortedError, DamagedSamplerError):
        assert issubclass(a, SamplerError)
        assert [b for b in (RejectedError, AbortedError, DamagedSamplerError) if issubclass(a, b)] == [a]


def test_timeout_kills_the_sampler(example, tmp_path):
    start = clock.monotonic()
    with pytest.raises(SamplerTimeout, match="timed out after 0.3 s"):
        apng_sampler.sample(example, 0, executable=stand_in(tmp_path, "sleeps", "exec sleep 30"), timeout=0.3)
    assert clock.monotonic() - start < 5
    assert issubclass(SamplerTimeout, TimeoutError)
