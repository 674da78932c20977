"""The README's offline install and example, run as written: its shell blocks in a copy of
the checkout (the client's folder, the example file and build/ holding the built programs),
without the network when a network namespace can be had, with Debian's python3 and nothing
of this environment's Python. The apt-get line is checked, not run: its packages must be
installed and in scripts/install-deps.sh."""

import os
import pathlib
import re
import shutil
import subprocess

import pytest

import apng_sampler

HERE = pathlib.Path(__file__).resolve().parent
CLIENT = HERE.parent
ROOT = HERE.parents[2]
BLOCK = re.compile(r"```(sh|python)\n(.*?)```", re.S)


def install_section():
    text = (CLIENT / "README.md").read_text()
    section = re.search(r"<!-- offline-install:.*?-->(.*?)<!-- end of offline-install -->", text, re.S)
    assert section, "the README has no offline-install section"
    return section.group(1)


def blocks():
    found = BLOCK.findall(install_section())
    kinds = [kind for kind, _ in found]
    assert kinds == ["sh", "python", "sh"], kinds
    return found


def apt_packages(line):
    words = line.split()
    assert words[:3] == ["sudo", "apt-get", "install"], line
    return [w for w in words[3:] if not w.startswith("-")]


def without_network():
    """`unshare -n` when this user may have a network namespace of its own, else nothing."""
    unshare = shutil.which("unshare")
    if unshare and subprocess.run([unshare, "-n", "true"], capture_output=True).returncode == 0:
        return [unshare, "-n"]
    return []


def test_the_readme_install_and_example_run_as_written(tmp_path):
    companion = os.environ.get("APNG_SAMPLE")
    if not companion:
        pytest.exit("set APNG_SAMPLE to the built apng-sample (ctest does)", returncode=2)
    built = pathlib.Path(companion).resolve().parent
    checkout = tmp_path / "checkout"
    shutil.copytree(CLIENT, checkout / "clients" / "python",
                    ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    (checkout / "examples").mkdir()
    shutil.copy(ROOT / "examples" / "bouncing.apng", checkout / "examples")
    (checkout / "build").symlink_to(built, target_is_directory=True)
    home = tmp_path / "home"
    home.mkdir()
    environment = {"PATH": "/usr/bin:/bin", "HOME": str(home), "LANG": "C.UTF-8"}

    (_, install), (_, example), (_, run) = blocks()
    deps = (ROOT / "scripts" / "install-deps.sh").read_text()
    script = []
    for line in install.splitlines():
        if line.startswith("sudo apt-get install"):
            for package in apt_packages(line):
                state = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
                assert state.stdout == "install ok installed", package
                assert re.search(rf"(^|\s){re.escape(package)}(\s|$)", deps, re.M), package
        else:
            script.append(line)
    (checkout / "example.py").write_text(example)
    for commands in ("\n".join(script), run):
        done = subprocess.run([*without_network(), "/bin/bash", "-euo", "pipefail", "-c", commands], cwd=checkout,
                              env=environment, capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, done.stdout + done.stderr

    # What the README says it prints and writes.
    said = re.search(r"It prints `(.*?)` and `(.*?)` and writes `(.*?)`", install_section())
    assert done.stdout.splitlines() == [said.group(1), said.group(2)]
    data = (checkout / "examples" / "bouncing.apng").read_bytes()
    expected = subprocess.run([companion, "convert", "-", "-"], input=data, capture_output=True, check=True).stdout
    assert (checkout / said.group(3)).read_bytes() == expected
    # The installed package is the client of this checkout, with its type hints.
    package = next((checkout / "apng-env" / "lib").glob("python3*/site-packages/apng_sampler"))
    assert (package / "py.typed").exists()
    assert {p.name for p in package.glob("*.py")} == {p.name for p in (CLIENT / "src" / "apng_sampler").glob("*.py")}
    shown = subprocess.run([str(checkout / "apng-env" / "bin" / "python3"), "-c",
                            "import apng_sampler; print(apng_sampler.__file__, apng_sampler.__version__)"],
                           env=environment, capture_output=True, text=True, check=True, cwd=tmp_path)
    assert shown.stdout.split() == [str(package / "__init__.py"), apng_sampler.__version__]
