"""One task of a distributed batch, as a worker runs it: one run of the companion,
`apng-sample batch - -o TEMP --shard K/N -j 1`, on the task's list (see _batch_list), into a
temporary folder of its own. The companion runs the confined sampler (and its engine) for
each sample, so every file is still decoded only in a confined child, and each picture and
report row is exactly the one apng-sample batch writes for that line. The task gives back
the rows and the pictures' bytes; it writes nothing that outlives it, so a task run again
after its worker died leaves nothing behind in the batch's folder."""

from __future__ import annotations

import os
import subprocess
import tempfile
from dataclasses import dataclass, field
from typing import Dict, List, Optional

_OK = b"0"
_STATUS, _OUTPUT, _FILE, _MESSAGE = 5, 6, 2, 10   # report columns, from 0
_MAX_MESSAGE = 1 << 16


class TaskError(Exception):
    """The companion failed as a whole (a bad list line, a bad option, a missing program):
    no sample's failure, which is a row of the report."""

    def __init__(self, message: str, status: int) -> None:
        super().__init__(message, status)  # both, so that it pickles back from a worker
        self.message, self.status = message, status

    def __str__(self) -> str:
        return self.message


@dataclass
class Task:
    shard: int
    shards: int
    list_text: bytes                # the task's list (see _batch_list.task_list)
    companion: Optional[str]        # None: find_companion on the worker
    global_options: List[str]       # the companion's options before "batch" (--timeout, ...)
    batch_options: List[str]        # and after it (--fit, --background, ...)
    cwd: Optional[str]              # where relative names are read; None: the task's folder
    # --bytes: sample index -> (the file's name as the list gives it, its bytes or None for
    # none); the task's list names each such file as sent_file(index), which the task turns
    # into a path in its own folder, and the rows say the file's name back.
    files: Dict[int, tuple] = field(default_factory=dict)


@dataclass
class TaskResult:
    shard: int
    header: bytes
    rows: Dict[int, bytes]          # sample index -> the report's row, with its newline
    pictures: Dict[str, bytes]      # output name -> the PNG


def sent_file(index: int) -> bytes:
    """What the task's list names sent file `index` by, until the task gives it a path."""
    return b"\x01sent-file-%d\x01" % index


def _tsv(text: bytes) -> bytes:
    return text.replace(b"\t", b"\\t").replace(b"\n", b"\\n")


def _say_names_back(row: bytes, temp: bytes, name: bytes) -> bytes:
    fields = row.split(b"\t")
    fields[_FILE] = _tsv(name)
    fields[_MESSAGE] = fields[_MESSAGE].replace(_tsv(temp), _tsv(name))
    return b"\t".join(fields)


def run_task(task: Task) -> TaskResult:
    from ._convert import find_companion

    companion = find_companion(task.companion)
    with tempfile.TemporaryDirectory(prefix="apng-sampler-batch-") as folder:
        list_text = task.list_text
        renamed = {}
        for index, (name, data) in task.files.items():
            # The same base name, so that the picture's name is the one of the whole run.
            base = os.path.basename(name.rstrip(b"/")) or b"file"
            path = os.path.join(os.fsencode(folder), b"in", str(index).encode(), base)
            os.makedirs(os.path.dirname(path))
            if data is not None:
                with open(path, "wb") as f:
                    f.write(data)
            list_text = list_text.replace(sent_file(index), path)
            renamed[path] = name
        out = os.path.join(folder, "out")
        command = [companion, *task.global_options, "batch", "-", "-o", out, "--shard", f"{task.shard}/{task.shards}",
                   "-j", "1", *task.batch_options]
        try:
            proc = subprocess.run(command, input=list_text, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                  cwd=task.cwd or folder, close_fds=True)
        except OSError as e:
            where = f" in {task.cwd}" if task.cwd else ""
            raise TaskError(f"cannot run the companion {companion!r}{where}: {e.strerror}", 69) from None
        try:
            with open(os.path.join(out, "batch-report.tsv"), "rb") as f:
                report = f.read()
        except OSError:
            report = b""
        lines = report.split(b"\n")
        if not report.endswith(b"\n") or len(lines) < 2 or any(line.startswith(b"# incomplete") for line in lines):
            message = proc.stderr[-_MAX_MESSAGE:].decode("utf-8", "replace").strip().splitlines()
            status = proc.returncode if proc.returncode > 0 else 70
            text = message[-1] if message else f"the companion failed (exit status {proc.returncode})"
            raise TaskError(text[len("apng-sample: "):] if text.startswith("apng-sample: ") else text, status)
        rows: Dict[int, bytes] = {}
        pictures: Dict[str, bytes] = {}
        for line in lines[1:-1]:
            if line.startswith(b"#"):
                continue  # the shard's own mark: the whole run's report has none
            fields = line.split(b"\t")
            name = renamed.get(fields[_FILE])
            if name is not None:
                line = _say_names_back(line, fields[_FILE], name)
            rows[int(fields[0])] = line + b"\n"
            if fields[_STATUS] == _OK:
                output = fields[_OUTPUT].decode("utf-8", "surrogateescape")
                with open(os.path.join(out, output), "rb") as f:
                    pictures[output] = f.read()
        return TaskResult(task.shard, lines[0] + b"\n", rows, pictures)
