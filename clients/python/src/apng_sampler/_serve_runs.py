"""The service's one run of the companion (apng-sample) for a request: the file on standard
input from an anonymous in-memory file, the picture or the JSON on standard output, its exit
status and last message read into an answer or a failure.

The companion decodes nothing itself; it runs the confined sampler and engine, so the file is
decoded only in them. It runs in a session of its own, so that killing its process group
ends it and every child it started, which happens when the request's time is up or its
client has gone."""

from __future__ import annotations

import asyncio
import json
import os
import re
import signal
import time as _time
from dataclasses import dataclass
from typing import Callable, Dict, List, Tuple, Union

_MAX_MESSAGES = 1 << 16                 # what is kept of the companion's standard error
_DISCONNECT_POLL = 0.05                 # seconds between looks at the client's connection
_REAP_WAIT = 5.0                        # the most a killed run's pipes are waited for
_OPTION_ARGUMENT = {"--time": "time", "--frame": "frame", "--loop": "loop", "--fit": "fit",
                    "--count": "count", "--columns": "columns", "--cell": "cell"}
_REFUSED = re.compile(r"^refused: (?P<sentence>.*) \((?P<name>[a-z0-9_]+)\)$")


@dataclass(frozen=True)
class Programs:
    companion: Union[str, bytes]
    sampler: Union[str, bytes]
    engine: Union[str, bytes]


class Failure(Exception):
    """A request that ends without its picture or timeline: the HTTP status and the JSON body."""

    def __init__(self, status: int, body: Dict[str, object]) -> None:
        super().__init__(body.get("message"))
        self.status = status
        self.body = body


class Disconnected(Exception):
    """The client closed its connection before its answer; its run was killed."""


def bad_argument(argument: str, message: str) -> Failure:
    return Failure(400, {"error": "bad_argument", "argument": argument, "message": message})


def _last_message(stderr: bytes) -> str:
    """The companion's last line of standard error, without its program name and the file's
    name (standard input, -)."""
    lines = stderr[-_MAX_MESSAGES:].decode("utf-8", "replace").strip().splitlines()
    text = lines[-1] if lines else "no message"
    for prefix in ("apng-sample: ", "-: "):
        if text.startswith(prefix):
            text = text[len(prefix):]
    return text


def failure_of(status: int, stderr: bytes) -> Failure:
    """The Failure of a run that exited with `status` (not 0): a refused file 422 with the
    engine's reason, an argument the companion refused 400, the sampler or the engine failed
    502, their time limit 504."""
    message = _last_message(stderr)
    if status == 65:
        refused = _REFUSED.match(message)
        if refused:
            return Failure(422, {"reason": refused["name"], "message": refused["sentence"]})
        if message.startswith("there is no frame"):
            return bad_argument("frame", message)
        # Refused, with no reason the engine could name (the message says why).
        return Failure(422, {"reason": None, "message": message})
    if status == 64:
        option = message.split(":", 1)[0]
        argument = _OPTION_ARGUMENT.get(option, "query")
        if option in _OPTION_ARGUMENT:
            message = argument + message[len(option):]
        return bad_argument(argument, message)
    if status == 70 and "timed out after" in message:
        return Failure(504, {"error": "timeout", "message": message})
    if status in (69, 70):
        return Failure(502, {"error": "sampler_failed", "message": message})
    how = f"was killed by signal {-status}" if status < 0 else f"exited with the unexpected status {status}"
    return Failure(502, {"error": "sampler_failed", "message": f"the companion {how}: {message}"})


def _kill(proc: asyncio.subprocess.Process) -> None:
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


async def run(programs: Programs, command: List[str], body: int, timeout: float,
              gone: Callable[[], bool]) -> Tuple[bytes, bytes]:
    """`apng-sample --sampler S --engine E --timeout T -q COMMAND...` with the file `body` (a
    descriptor, read from its start) on standard input: its standard output and its standard
    error (where -o - puts the --json line). Raises Failure (the companion's, or 504 at
    `timeout` seconds) or Disconnected when `gone()` turns true while it runs; either way its
    process group is killed first. The companion's own limit on each sampler and engine run
    is the request's, so either ends a run that takes too long."""
    argv = [programs.companion, "--sampler", programs.sampler, "--engine", programs.engine,
            "--timeout", f"{timeout:.3f}", "-q", *command]
    os.lseek(body, 0, os.SEEK_SET)
    started = _time.monotonic()
    try:
        proc = await asyncio.create_subprocess_exec(*argv, stdin=body, stdout=asyncio.subprocess.PIPE,
                                                    stderr=asyncio.subprocess.PIPE, start_new_session=True)
    except OSError as e:
        raise Failure(502, {"error": "sampler_failed", "message": f"cannot run the companion: {e.strerror}"}) from e
    outcome = asyncio.ensure_future(proc.communicate())
    try:
        deadline = started + timeout
        while not outcome.done():
            left = deadline - _time.monotonic()
            if left <= 0:
                raise Failure(504, {"error": "timeout", "message": f"the request took more than {timeout:g} s"})
            if gone():
                raise Disconnected()
            await asyncio.wait({outcome}, timeout=min(left, _DISCONNECT_POLL))
        out, err = outcome.result()
    finally:
        # While the output is open, a process of the group holds it, so the group is still
        # this run's.
        if proc.returncode is None or not outcome.done():
            _kill(proc)
        if not outcome.done():
            # Reaped before the request ends, so that no child outlives it.
            await asyncio.wait({outcome}, timeout=_REAP_WAIT)
    if proc.returncode != 0:
        raise failure_of(proc.returncode, err)
    return out, err


def record_of(stderr_json: bytes) -> Dict[str, object]:
    """The companion's --json line (the last line of its standard error with -o -)."""
    lines = stderr_json.decode("utf-8", "replace").strip().splitlines()
    try:
        record = json.loads(lines[-1])
    except (IndexError, ValueError):
        raise Failure(502, {"error": "sampler_failed", "message": "the companion gave no frame record"}) from None
    if not isinstance(record, dict):
        raise Failure(502, {"error": "sampler_failed", "message": "the companion gave no frame record"})
    return record
