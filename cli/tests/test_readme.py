"""The README's "Use it" block, run as written: every line, in order, in one shell, in a
scratch copy of the tree whose build/ is the build under test, must exit 0 and write nothing
outside the folder the block makes for its outputs."""

import os
import re
import shutil
import subprocess

from conftest import ROOT, companion_env

# A line's start -> why this test does not run it.
NOT_RUN = {
    "bash scripts/example.sh": "it builds build/ and runs the example; here build/ is the build under test",
    "sudo ": "it installs into the system; scripts/install-check.sh tests the install and the package",
}
OUTPUTS = "try"  # the block's folder for what it writes


def use_it_lines():
    """The block's commands, in order, with their line numbers in README.md."""
    text = (ROOT / "README.md").read_text()
    found = re.search(r"^<!-- use-it: begin.*?-->\n```sh\n(.*?)^```\n<!-- use-it: end -->", text, re.S | re.M)
    assert found, "README.md has no block between <!-- use-it: begin --> and <!-- use-it: end -->"
    first = text.count("\n", 0, found.start(1)) + 1
    return [(first + k, line) for k, line in enumerate(found.group(1).splitlines())
            if line.strip() and not line.lstrip().startswith("#")]


def files_under(root):
    return {os.path.relpath(os.path.join(d, f), root) for d, _, names in os.walk(root) for f in names}


def test_every_line_of_the_use_it_block_runs_as_written(companion, tmp_path):
    tree = tmp_path / "checkout"
    shutil.copytree(ROOT, tree, symlinks=True,
                    ignore=shutil.ignore_patterns("build*", ".git", "__pycache__", ".pytest_cache", OUTPUTS))
    os.symlink(os.path.dirname(os.path.realpath(companion)), tree / "build")
    before = files_under(tree)

    script = []
    for number, line in use_it_lines():
        if any(line.startswith(start) for start in NOT_RUN):
            continue
        # Each line runs in the same shell, as typed; the first that fails ends the run, named.
        script.append(f"{line}\nstatus=$?; [ $status -eq 0 ] || {{ echo 'README.md:{number}: exit '$status >&2; exit 1; }}")
    assert script, "the block has no line to run"

    done = subprocess.run(["bash", "-c", "\n".join(script)], cwd=tree, env=companion_env(),
                          capture_output=True, timeout=300)
    assert done.returncode == 0, (done.stdout.decode()[-3000:], done.stderr.decode()[-3000:])
    written = files_under(tree) - before
    assert written and all(path.startswith(OUTPUTS + os.sep) for path in written), sorted(written)
    assert before <= files_under(tree)  # nothing removed either
