"""The client's argument checks: a bad argument of any public function is a ValueError or a
TypeError whose message starts with the argument's name, raised before any sampler runs, and
the edge values the sampler defines (negative times, the largest loop limit, a huge timeout)
still reach it and come back as its own response."""

import array
import decimal
import fractions
import os
import pathlib

import numpy
import pytest

import apng_fixtures
import apng_sampler

BAD_ARGUMENTS = [
    # (argument, keyword arguments replacing the good ones, exception)
    ("time", {"time": float("nan")}, ValueError),
    ("time", {"time": float("inf")}, ValueError),
    ("time", {"time": -float("inf")}, ValueError),
    ("time", {"time": 2 ** 1100}, ValueError),             # no double holds it
    ("time", {"time": decimal.Decimal("sNaN")}, ValueError),
    ("time", {"time": numpy.float64("nan")}, ValueError),
    ("time", {"time": "0.35"}, TypeError),
    ("time", {"time": None}, TypeError),
    ("time", {"time": True}, TypeError),
    ("time", {"time": 1j}, TypeError),
    ("loop_limit", {"loop_limit": -1}, ValueError),
    ("loop_limit", {"loop_limit": 2 ** 32}, ValueError),
    ("loop_limit", {"loop_limit": numpy.int64(-2)}, ValueError),
    ("loop_limit", {"loop_limit": 1.5}, TypeError),
    ("loop_limit", {"loop_limit": 2.0}, TypeError),
    ("loop_limit", {"loop_limit": True}, TypeError),
    ("loop_limit", {"loop_limit": "3"}, TypeError),
    ("timeout", {"timeout": float("nan")}, ValueError),
    ("timeout", {"timeout": float("inf")}, ValueError),
    ("timeout", {"timeout": 0}, ValueError),
    ("timeout", {"timeout": -1.0}, ValueError),
    ("timeout", {"timeout": "10"}, TypeError),
    ("timeout", {"timeout": False}, TypeError),
    ("executable", {"executable": ""}, ValueError),
    ("executable", {"executable": "apng\0sampler"}, ValueError),
    ("executable", {"executable": 3}, TypeError),
    ("executable", {"executable": ["apng-sampler"]}, TypeError),
    ("engine", {"engine": ""}, ValueError),
    ("engine", {"engine": "apng\0engine"}, ValueError),
    ("engine", {"engine": 3}, TypeError),
]

BAD_DATA = [
    ({"data": "an animated PNG"}, TypeError),
    ({"data": None}, TypeError),
    ({"data": 1234}, TypeError),
    ({"data": [0x89, 0x50, 0x4E, 0x47]}, TypeError),
    ({"data": numpy.zeros((8, 8), numpy.uint8)[:, ::2]}, TypeError),  # not contiguous
    ({"data": bytes(apng_sampler.MAX_IMAGE_BYTES + 1)}, apng_sampler.ImageTooLargeError),
]

BAD_PATHS = [
    ({"path": 0}, TypeError),           # open() would take it for a descriptor
    ({"path": None}, TypeError),
    ({"path": ""}, ValueError),
    ({"path": "a\0b.apng"}, ValueError),
]


@pytest.fixture
def recorder(sampler, tmp_path, monkeypatch):
    """The real sampler behind a script that leaves a mark when it runs; the same script is
    $APNG_SAMPLER and apng-sampler on PATH, so a call that fell back to the lookup would run it
    too. Returns (path of the script, path of the mark)."""
    mark = tmp_path / "ran"
    script = tmp_path / "bin" / "apng-sampler"
    script.parent.mkdir()
    script.write_text(f'#!/bin/sh\n: > "{mark}"\nexec "{sampler}" "$@"\n')
    script.chmod(0o755)
    monkeypatch.setenv("APNG_SAMPLER", str(script))
    monkeypatch.setenv("PATH", str(script.parent))
    return str(script), mark


def case_id(change):
    (name, value), = change.items()
    shown = f"{type(value).__name__}({len(value)})" if isinstance(value, (bytes, numpy.ndarray)) else repr(value)
    return f"{name}={shown if len(shown) <= 24 else shown[:21] + '...'}"


def raises_naming(argument, error, call):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value).startswith(argument + " "), str(raised.value)
    return raised.value


def test_the_recorder_marks_a_run(recorder, example):
    exe, mark = recorder
    assert apng_sampler.sample(example, 0.35, executable=exe).frame_count == 8
    assert mark.exists()


@pytest.mark.parametrize("argument,change,error", BAD_ARGUMENTS, ids=[case_id(c[1]) for c in BAD_ARGUMENTS])
def test_bad_arguments_of_sample_and_sample_file(recorder, example, tmp_path, argument, change, error):
    exe, mark = recorder
    good = {"time": 0.35, "loop_limit": 0, "executable": exe, "timeout": 10}
    raises_naming(argument, error, lambda: apng_sampler.sample(example, **{**good, **change}))
    # The arguments are checked before the file is read: this one does not exist.
    missing = tmp_path / "missing.apng"
    raises_naming(argument, error, lambda: apng_sampler.sample_file(missing, **{**good, **change}))
    assert not mark.exists()


@pytest.mark.parametrize("change,error", BAD_DATA, ids=[case_id(c[0]) for c in BAD_DATA])
def test_bad_data(recorder, change, error):
    exe, mark = recorder
    raises_naming("data", error, lambda: apng_sampler.sample(time=0.35, executable=exe, **change))
    assert not mark.exists()


@pytest.mark.parametrize("change,error", BAD_PATHS, ids=[case_id(c[0]) for c in BAD_PATHS])
def test_bad_paths(recorder, change, error):
    exe, mark = recorder
    raises_naming("path", error, lambda: apng_sampler.sample_file(time=0.35, executable=exe, **change))
    assert not mark.exists()


def test_a_descriptor_is_not_taken_for_a_path(recorder, fixture_files):
    fd = os.open(fixture_files[0], os.O_RDONLY)
    try:
        raises_naming("path", TypeError, lambda: apng_sampler.sample_file(fd, 0.35, executable=recorder[0]))
        os.fstat(fd)  # still open: the client neither read nor closed it
    finally:
        os.close(fd)
    assert not recorder[1].exists()


BAD_EXECUTABLES = [case[1:] for case in BAD_ARGUMENTS if case[0] == "executable"]
BAD_ENGINES = [case[1:] for case in BAD_ARGUMENTS if case[0] == "engine"]


@pytest.mark.parametrize("change,error", BAD_ENGINES, ids=[case_id(c[0]) for c in BAD_ENGINES])
def test_bad_engine_of_info_and_find_engine(tmp_path, example, change, error):
    raises_naming("engine", error, lambda: apng_sampler.find_engine(**change))
    raises_naming("engine", error, lambda: apng_sampler.info(example, **change))
    raises_naming("engine", error, lambda: apng_sampler.info_file(tmp_path / "missing.apng", **change))


@pytest.mark.parametrize("change,error", BAD_EXECUTABLES, ids=[case_id(c[0]) for c in BAD_EXECUTABLES])
def test_bad_executable_of_find_sampler(recorder, change, error):
    raises_naming("executable", error, lambda: apng_sampler.find_sampler(**change))
    assert apng_sampler.find_sampler() == recorder[0]  # None still means the lookup


ACCEPTED = [
    # (time, loop limit, timeout, data as) -- the values sent are float(time) and int(loop)
    (-0.0, 0, None, bytes),
    (-1e308, 0, None, bytes),         # a negative time is the start
    (-2.5, 3, None, bytes),
    (1e308, 2 ** 32 - 1, None, bytes),
    (1, numpy.uint32(2), 5, bytes),
    (fractions.Fraction(7, 20), 0, 10, bytearray),
    (decimal.Decimal("0.45"), 0, 10, memoryview),
    (numpy.float32(0.35), numpy.int64(1), numpy.float64(10), lambda b: array.array("B", b)),
    (0.35, 0, 1e300, lambda b: numpy.frombuffer(b, numpy.uint8)),   # a deadline beyond any wait call
    (0.35, 0, 30, pathlib.Path),                                     # data as a file, via sample_file
]


@pytest.mark.parametrize("time,loop,timeout,kind", ACCEPTED)
def test_accepted_edges_are_the_samplers_response(sampler, example, tmp_path, time, loop, timeout, kind):
    if kind is pathlib.Path:
        (tmp_path / "in.apng").write_bytes(example)
        got = apng_sampler.sample_file(tmp_path / "in.apng", time, loop, executable=sampler, timeout=timeout)
    else:
        got = apng_sampler.sample(kind(example), time, loop, executable=sampler, timeout=timeout)
    status, expected = apng_fixtures.run_sampler(sampler, example, float(time), int(loop))
    assert status == 0
    assert got.record == apng_sampler.FrameRecord(expected.selected_frame, expected.animating == 1,
                                                   expected.next_change_time)
    assert got.pixels == expected.pixels
