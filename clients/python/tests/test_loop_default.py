"""The file's loop count as sample()'s default loop limit: every picture and record is the
sampler's own at that count (the engine's for a pixel format the sampler does not take), the
Sample says which limit it answers, a time in the first play costs one sampler run, and a
given loop_limit overrides the file's."""

import io
import struct
import subprocess

import pytest
from PIL import Image

import apng_fixtures
import apng_sampler
from apng_sampler import RejectedError, SamplerNotFound

DELAYS = [(1, 10), (0, 0), (250, 1000)]   # ends 0.1, 0.2, 0.45: one play lasts 0.45 s
TIMES = [-3.0, 0.0, 0.05, 0.2, 0.4499, 0.45, 0.5, 0.89, 0.9, 1.3, 1.35, 1.4, 1e6, 1e308]


def counted(tmp_path, name, program):
    """`program` behind a script that adds a line to a log at each run."""
    log = tmp_path / f"{name}.log"
    script = tmp_path / name
    script.write_text(f'#!/bin/sh\necho run >> "{log}"\nexec "{program}"\n')
    script.chmod(0o755)
    return str(script), lambda: len(log.read_text().split()) if log.exists() else 0


def engine_sample(engine, data, time, loop_limit):
    request = struct.pack("<4I", 0x3145414B, len(data), 4, 0) + data + struct.pack("<Id", loop_limit, time)
    done = subprocess.run([engine], input=request, capture_output=True, timeout=60, check=True)
    records = dict(apng_fixtures.engine_records(done.stdout))
    if "SEL1" not in records:
        return None
    return struct.unpack("<IId", records["SEL1"]), records["PIX1"][16:]


@pytest.mark.parametrize("plays", [0, 1, 2, 3])
def test_the_files_count_is_the_default(sampler, engine, tmp_path, plays):
    data = apng_fixtures.apng(5, 4, DELAYS, num_plays=plays)
    exe, sampler_runs = counted(tmp_path, "sampler", sampler)
    eng, engine_runs = counted(tmp_path, "engine", engine)
    for time in TIMES:
        before = sampler_runs(), engine_runs()
        status, expected = apng_fixtures.run_sampler(sampler, data, time, plays)
        if status != 0:    # for ever, at a time whose next change no double holds
            assert (plays, time) == (0, 1e308)
            with pytest.raises(RejectedError) as raised:
                apng_sampler.sample(data, time, executable=exe, engine=eng)
            assert raised.value.reason == "next_change_not_finite"
            continue
        got = apng_sampler.sample(data, time, executable=exe, engine=eng)
        assert (got.selected_frame, int(got.animating), got.next_change_time) == \
            (expected.selected_frame, expected.animating, expected.next_change_time), time
        assert got.pixels == expected.pixels
        in_first_play = time < 0.45
        assert got.loop_from_file and got.loop_limit == (None if in_first_play else plays), time
        # One run in the first play; past it the engine's check, and a second run unless the count is 1.
        runs = (sampler_runs() - before[0], engine_runs() - before[1])
        assert runs == ((1, 0) if in_first_play else (1, 1) if plays == 1 else (2, 1)), time

        # A given limit overrides the file's, in one run.
        for limit in {0, 1, 2, 5} - {plays}:
            status, other = apng_fixtures.run_sampler(sampler, data, time, limit)
            if status != 0:
                continue
            given = apng_sampler.sample(data, time, limit, executable=exe, engine=eng)
            assert (given.selected_frame, int(given.animating), given.next_change_time, given.pixels) == \
                (other.selected_frame, other.animating, other.next_change_time, other.pixels)
            assert (given.loop_limit, given.loop_from_file) == (limit, False)
    assert apng_sampler.info(data, engine=engine).loop_limit == plays


def _palette_apng(plays):
    frames = [Image.new("RGB", (6, 5), (80 * i, 20, 200)).convert("P") for i in range(3)]
    out = io.BytesIO()
    frames[0].save(out, "PNG", save_all=True, append_images=frames[1:], duration=[100, 100, 250], loop=plays)
    return out.getvalue()


@pytest.mark.parametrize("plays", [0, 1, 2])
def test_a_file_the_engine_samples_has_its_count_too(sampler, engine, plays):
    """The sampler refuses a palette file; the engine's answer carries the count, so the
    Sample always names it, and its picture is the engine's at that count."""
    data = _palette_apng(plays)
    assert apng_sampler.info(data, engine=engine).num_plays == plays
    for time in (0.05, 0.3, 0.45, 0.5, 1.0, 1.4):
        got = apng_sampler.sample(data, time, executable=sampler, engine=engine)
        record, picture = engine_sample(engine, data, time, plays)
        assert ((got.selected_frame, int(got.animating), got.next_change_time), bytes(got.pixels)) == \
            (record, picture), time
        assert (got.loop_limit, got.loop_from_file) == (plays, True)
        given = apng_sampler.sample(data, time, 2, executable=sampler, engine=engine)
        assert (given.selected_frame, int(given.animating), given.next_change_time) == \
            engine_sample(engine, data, time, 2)[0]
        assert (given.loop_limit, given.loop_from_file) == (2, False)


def test_past_the_first_play_the_count_needs_the_engine(sampler, tmp_path, monkeypatch):
    """Without an engine a time in the first play is still sampled; past it the error says
    that a loop_limit does without the engine."""
    data = apng_fixtures.apng(5, 4, DELAYS, num_plays=2)
    monkeypatch.delenv("APNG_SAMPLER_ENGINE", raising=False)
    monkeypatch.setenv("PATH", str(tmp_path))
    alone = tmp_path / "apng-sampler"
    alone.symlink_to(sampler)
    assert apng_sampler.sample(data, 0.3, executable=alone).selected_frame == 2
    with pytest.raises(SamplerNotFound, match="the file's loop count is read by the engine.*give loop_limit$"):
        apng_sampler.sample(data, 0.5, executable=alone)
    assert apng_sampler.sample(data, 0.5, 2, executable=alone).selected_frame == 0


def test_sample_file_takes_the_files_count(sampler, engine, tmp_path):
    data = apng_fixtures.apng(5, 4, DELAYS, num_plays=1)
    path = tmp_path / "once.apng"
    path.write_bytes(data)
    got = apng_sampler.sample_file(path, 5.0, executable=sampler, engine=engine)
    assert (got.selected_frame, got.animating, got.loop_limit, got.loop_from_file) == (2, False, 1, True)
    assert "loop_limit=1 (the file's)" in repr(got)
