"""The client under test from src/ (no install needed), the sampler from APNG_SAMPLER and its
engine from APNG_SAMPLER_ENGINE (set by ctest), and the fixture writer from tests/support."""

import os
import pathlib
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parents[2]
sys.path.insert(0, str(HERE.parent / "src"))
sys.path.insert(0, str(ROOT / "tests" / "support"))


@pytest.fixture(scope="session")
def sampler():
    path = os.environ.get("APNG_SAMPLER")
    if not path:
        pytest.exit("set APNG_SAMPLER to the built apng-sampler (ctest does)", returncode=2)
    return path


@pytest.fixture(scope="session")
def engine():
    path = os.environ.get("APNG_SAMPLER_ENGINE")
    if not path:
        pytest.exit("set APNG_SAMPLER_ENGINE to the built apng-sampler-engine (ctest does)", returncode=2)
    return path


@pytest.fixture(scope="session")
def example():
    return (ROOT / "examples" / "bouncing.apng").read_bytes()


@pytest.fixture(scope="session")
def fixture_files():
    return [ROOT / "examples" / "bouncing.apng", *sorted((ROOT / "tests" / "fixtures").glob("*.apng"))]
