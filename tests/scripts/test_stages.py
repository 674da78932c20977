"""scripts/stages.sh, the stage runner of scripts/test.sh and scripts/example.sh: each stage's
count (ctest's own, or one for a stage without a count), failures that do not stop the run,
and the one closing line "N passed, M failed" with a non-zero status when anything failed."""

import pathlib
import subprocess

import pytest

STAGES = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "stages.sh"

# A stand-in for ctest: prints what the first line of $FAKE_CTEST says and exits with the
# status on its second line, as ctest ends its run.
FAKE_CTEST = """#!/bin/sh
{ read -r line; read -r status; } < "$FAKE_CTEST"
[ -n "$line" ] && echo "$line"
echo "output of a failed test"
exit "$status"
"""


def run_stages(tmp_path, body, ctest=("100% tests passed, 0 tests failed out of 3", 0)):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir(exist_ok=True)
    (bin_dir / "ctest").write_text(FAKE_CTEST)
    (bin_dir / "ctest").chmod(0o755)
    (tmp_path / "ctest-says").write_text(f"{ctest[0]}\n{ctest[1]}\n")
    (tmp_path / "b").mkdir(exist_ok=True)
    (tmp_path / "b" / "CMakeCache.txt").write_text("APNG_CONFINE:BOOL=ON\nAPNG_STATIC:BOOL=OFF\n")
    script = f"set -uo pipefail\nstage_total=3\nsource {STAGES}\n{body}\nsummary\n"
    done = subprocess.run(["bash", "-c", script], cwd=tmp_path, capture_output=True, text=True, timeout=30,
                          env={"PATH": f"{bin_dir}:/usr/bin:/bin", "FAKE_CTEST": str(tmp_path / "ctest-says")})
    return done, done.stdout.splitlines()


@pytest.mark.parametrize("body, ctest, closing, status", [
    # every stage passes: one for each counted stage, ctest's own count for a build's tests
    ("stage one; counted true; stage two; ctest_counted b", ("100% tests passed, 0 tests failed out of 3", 0),
     "4 passed, 0 failed", 0),
    # a failed stage does not stop the run, and the ones after it are counted
    ("stage one; counted false; stage two; counted true", None, "1 passed, 1 failed", 1),
    # ctest's failures are its own count
    ("ctest_counted b -j 4", ("80% tests passed, 2 tests failed out of 10", 8), "8 passed, 2 failed", 1),
    # a ctest that ran no test, and one that failed without a failed test, are failures
    ("ctest_counted b", ("No tests were found!!!", 8), "0 passed, 1 failed", 1),
    ("ctest_counted b", ("100% tests passed, 0 tests failed out of 2", 8), "2 passed, 1 failed", 1),
    # a step that is no test (a build) counts only when it fails
    ("quietly log/build.log true; quietly log/build.log false || failed_step 'the build'", None,
     "0 passed, 1 failed", 1),
])
def test_counts_and_closing_line(tmp_path, body, ctest, closing, status):
    done, lines = run_stages(tmp_path, body, ctest or ("", 0))
    assert lines[-1] == closing and done.returncode == status, done.stdout + done.stderr
    assert lines.count(closing) == 1  # the closing line alone says it


def test_stage_lines_and_what_a_failure_shows(tmp_path):
    done, lines = run_stages(tmp_path, "stage 'build: the sampler'; quietly log/b.log sh -c 'echo compiling; exit 3'"
                                       " || failed_step build; stage 'tests'; ctest_counted b",
                             ("50% tests passed, 1 tests failed out of 2", 8))
    assert lines[0] == "== 1/3 build: the sampler"
    # a quiet step's output appears only when it fails, with its status and its log
    assert lines[1:3] == ["compiling", "   'sh -c echo compiling; exit 3' exited with 3 (the whole output: log/b.log)"]
    assert (tmp_path / "log" / "b.log").read_text() == "compiling\n"
    assert "== 2/3 tests" in lines
    # the failed test's output is shown, and the count line names the build's configuration
    assert "output of a failed test" in lines
    assert any(line.startswith("   ctest (APNG_CONFINE=ON APNG_STATIC=OFF): 1 passed, 1 failed (") for line in lines)
    assert lines[-1] == "1 passed, 2 failed"


def test_a_passing_quiet_step_prints_nothing(tmp_path):
    done, lines = run_stages(tmp_path, "quietly log/q.log sh -c 'echo noise; echo more noise >&2'")
    assert lines == ["0 passed, 0 failed"] and done.returncode == 0
    assert (tmp_path / "log" / "q.log").read_text() == "noise\nmore noise\n"
