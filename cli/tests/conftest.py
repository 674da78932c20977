"""Paths of the programs under test: APNG_SAMPLE (the companion), APNG_SAMPLER (the
sampler) and APNG_SAMPLER_ENGINE (its engine), set by ctest; the fixture writer from
tests/support."""

import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "support"))

import apng_fixtures  # noqa: E402


def _required(name):
    value = os.environ.get(name)
    if not value:
        pytest.exit(f"set {name} to the built executable (ctest does)", returncode=2)
    return value


@pytest.fixture(scope="session")
def companion():
    return _required("APNG_SAMPLE")


@pytest.fixture(scope="session")
def sampler():
    return _required("APNG_SAMPLER")


@pytest.fixture(scope="session")
def engine():
    return _required("APNG_SAMPLER_ENGINE")


def companion_env():
    """The environment the companion runs in: it finds the sampler and the engine beside it."""
    return {k: v for k, v in os.environ.items() if k not in ("APNG_SAMPLER", "APNG_SAMPLER_ENGINE")}


@pytest.fixture
def run(companion):
    """Runs the companion; the sampler and the engine are found beside it unless the test says
    otherwise."""
    def go(*args, env_extra=None, cwd=None, stdin=None, timeout=120):
        env = companion_env()
        env.update(env_extra or {})
        return subprocess.run([companion, *map(str, args)], capture_output=True, env=env, cwd=cwd,
                              input=stdin, timeout=timeout)
    go.companion = companion
    return go


# Fixture files: the bundled example, the independent encoders' files, and built ones.
DELAY_RULES = [(1, 10), (0, 0), (250, 1000), (5, 0), (1, 100), (21, 2000), (1, 9), (3, 0)]


@pytest.fixture(scope="session")
def files(tmp_path_factory):
    d = tmp_path_factory.mktemp("files")
    paths = {
        "example": ROOT / "examples" / "bouncing.apng",
        "testsrc2": ROOT / "tests" / "fixtures" / "ffmpeg_testsrc2.apng",
        "soft_ball": ROOT / "tests" / "fixtures" / "apngasm_soft_ball.apng",
    }
    built = {
        "delays": apng_fixtures.apng(9, 7, DELAY_RULES, num_plays=3),
        "single": apng_fixtures.apng(5, 4, [(1, 2)]),
        "still": apng_fixtures.still_png(),
    }
    for name, data in built.items():
        paths[name] = d / f"{name}.png"
        paths[name].write_bytes(data)
    good = paths["example"].read_bytes()
    paths["truncated"] = d / "truncated.apng"
    paths["truncated"].write_bytes(good[: len(good) // 2])
    paths["oversize"] = d / "oversize.apng"
    with open(paths["oversize"], "wb") as f:
        f.write(good)
        f.truncate(16 * 1024 * 1024 + 1)
    paths["missing"] = d / "no-such-file.apng"
    return paths


GOOD = ["example", "testsrc2", "soft_ball", "delays", "single"]
# name -> (exit status, kind in a batch summary, reason the engine gives or None)
BAD = {
    "missing": (66, "unreadable", None),
    "still": (65, "rejected", "still_png"),
    "truncated": (65, "rejected", "actl_frame_count"),
    "oversize": (65, "too large", "image_length_too_large"),
}


def engine_refusal(engine, path, sampler_rules=False):
    """The engine's refusal of a file as the companion reports it, "FILE: refused: SENTENCE
    (NAME)", from a direct run (a file over 16 MiB announced by its length; with
    `sampler_rules`, under the sampler's rules, as sample and batch ask it), and the name."""
    data = open(path, "rb").read(16 * 1024 * 1024 + 1)
    announced = len(data) if len(data) > 16 * 1024 * 1024 else None
    flags = apng_fixtures.ENGINE_SAMPLER_RULES if sampler_rules else 0
    status, response = apng_fixtures.run_engine(engine, b"" if announced else data, announced=announced, flags=flags)
    assert status == 0 and not response.answer["accepted"], path
    answer = response.answer
    return f"{path}: refused: {answer['sentence']} ({answer['name']})", answer["name"]


@pytest.fixture(scope="session")
def bad_message(engine, files):
    """name -> the message the companion gives for that bad file."""
    messages = {name: engine_refusal(engine, files[name])[0] for name, (_, _, reason) in BAD.items() if reason}
    messages["missing"] = f"cannot read {files['missing']}: No such file or directory"
    return messages
