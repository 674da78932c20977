"""convert(): a file as the 8-bit RGBA APNG the sampler takes, written by the companion's
convert command (apng-sample convert - -), so that it is byte for byte what the command
writes. The companion decodes nothing itself: its engine gives each frame's pixels and
checks the new file before it is given out."""

from __future__ import annotations

import os
import signal
import subprocess
import time as _time
from typing import Optional, Union

from ._core import (MAX_IMAGE_BYTES, BytesLike, ProtocolError, RejectedError, SamplerError, SamplerNotFound,
                    SamplerTimeout, _check_data, _check_engine, _check_path, _check_timeout, _engine_check,
                    _locate, _refused, _request_file, find_engine)

_PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
_COMPANION_TIMEOUT = 86_400.0       # the most the companion's --timeout takes
_MAX_MESSAGES = 1 << 16             # what is kept of the companion's standard error


def _check_companion(companion: object) -> Optional[Union[str, bytes]]:
    return None if companion is None else _check_path("companion", companion)


def find_companion(companion: Optional[Union[str, bytes, os.PathLike]] = None,
                   engine: Optional[Union[str, bytes, os.PathLike]] = None) -> Union[str, bytes]:
    """The companion to run: `companion`, else $APNG_SAMPLE, else apng-sample in the folder
    of `engine` (an engine's path, as find_engine gives it), else on PATH."""
    return _locate("companion", "apng-sample", _check_companion(companion), "companion", "APNG_SAMPLE",
                   engine, "engine")


def _last_message(stderr: bytes) -> str:
    """The companion's last line of standard error, without its program name."""
    lines = stderr[-_MAX_MESSAGES:].decode("utf-8", "replace").strip().splitlines()
    text = lines[-1] if lines else "no message"
    return text[len("apng-sample: "):] if text.startswith("apng-sample: ") else text


def convert(data: BytesLike, engine: Optional[Union[str, bytes, os.PathLike]] = None,
            companion: Optional[Union[str, bytes, os.PathLike]] = None,
            timeout: Optional[float] = None) -> bytes:
    """The APNG `data` (any PNG pixel format) rewritten as an 8-bit RGBA APNG without
    interlacing, the format the sampler takes: the same frames, regions, delays, ops and
    loop count, so it shows at every time and loop limit what `data` shows. It is the file
    `apng-sample convert` writes, byte for byte: one run of the companion `companion` (as
    find_companion takes it) with the engine `engine` (as find_engine takes it), which checks
    the new file before it is given out. `timeout` (None or seconds above 0) bounds the whole
    call; at it the companion and its engine are killed.

    Raises RejectedError (`status` 65) for a file the engine refuses, with its `reason` and
    `sentence`, or for one whose conversion would pass the sampler's 16 MiB (`reason` None,
    the message says so); TypeError, ValueError or ImageTooLargeError for a bad argument,
    before anything runs; SamplerTimeout, SamplerNotFound, ProtocolError (the companion or
    its engine failed; the message is the companion's)."""
    view = _check_data(data)
    engine = _check_engine(engine)
    companion = _check_companion(companion)
    timeout = _check_timeout(timeout)
    engine_exe = find_engine(engine)
    exe = find_companion(companion, engine_exe)
    deadline = None if timeout is None else _time.monotonic() + timeout
    # The companion's own limit on each of its runs lies past the call's, which is kept here.
    per_run = _COMPANION_TIMEOUT if timeout is None else min(_COMPANION_TIMEOUT, timeout + 1.0)
    command = [exe, "--engine", engine_exe, "--timeout", f"{per_run:.3f}", "convert", "-", "-"]
    request = _request_file((view,))
    try:
        # A session of its own, so that a timeout kills the engine it runs as well.
        proc = subprocess.Popen(command, stdin=request, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                close_fds=True, start_new_session=True)
    except OSError as e:
        raise SamplerNotFound(f"cannot run the companion {exe!r}: {e.strerror}", executable=exe) from e
    finally:
        os.close(request)
    try:
        out, err = proc.communicate(timeout=None if deadline is None else max(0.0, deadline - _time.monotonic()))
    except subprocess.TimeoutExpired:
        raise SamplerTimeout(f"the conversion timed out after {timeout:g} s", executable=exe) from None
    finally:
        if proc.returncode is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.communicate()
    status = proc.returncode
    if status == 0:
        if not out.startswith(_PNG_SIGNATURE) or len(out) > MAX_IMAGE_BYTES:
            raise ProtocolError("the companion wrote something other than a PNG file the sampler takes",
                                status, exe)
        return out
    message = _last_message(err)
    if status == 65:
        raise _why_refused(view, engine_exe, exe, message, deadline, timeout)
    if status == 69:
        raise SamplerNotFound(f"the companion cannot run the engine: {message}", status, exe)
    if status < 0:
        raise ProtocolError(f"the companion was killed by signal {-status}", status, exe)
    raise ProtocolError(f"the companion failed (exit status {status}): {message}", status, exe)


def _why_refused(view: memoryview, engine: Union[str, bytes], companion: Union[str, bytes], message: str,
                 deadline: Optional[float], timeout: Optional[float]) -> RejectedError:
    """The refusal of the companion (exit status 65) with the engine's reason, from a check
    of the same file; a file it accepts was refused for the size of its conversion."""
    try:
        _, answer = _engine_check(engine, view, 0, deadline, timeout)
    except SamplerError as e:
        return RejectedError(f"refused by apng-sample convert: {message} (the reason is unknown: {e})", 65, companion)
    if not answer["accepted"]:
        return _refused(answer, 65, companion)
    return RejectedError(f"refused by apng-sample convert: {message}", 65, companion)
