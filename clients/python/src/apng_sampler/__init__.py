"""Client for apng-sampler, the hardened APNG frame sampler.

Each call of :func:`sample` runs the sampler executable once as a child process: the
untrusted file is decoded only inside the sampler, never in this process. The request goes
to the child through an anonymous in-memory file, and the response is read straight into
one buffer that the returned :class:`Sample` keeps; its pixels are a view of that buffer.
"""

from __future__ import annotations

import decimal
import math
import numbers
import operator
import os
import selectors
import shutil
import struct
import subprocess
import tempfile
import time as _time
from dataclasses import dataclass
from typing import Optional, Union

__all__ = [
    "sample", "sample_file", "find_sampler", "Sample", "FrameRecord",
    "SamplerError", "RejectedError", "ImageTooLargeError", "AbortedError",
    "DamagedSamplerError", "SamplerTimeout", "SamplerNotFound", "ProtocolError",
    "MAX_IMAGE_BYTES",
]
__version__ = "0.1.0"

MAX_IMAGE_BYTES = 16_777_216
_MAX_DIMENSION = 2048
_HEADER = struct.Struct("<4sIII")     # magic, width, height, frame count (also the request's)
_RECORD = struct.Struct("<IId")       # selected frame, animating, next change time
_MAX_LOOP_LIMIT = 0xFFFFFFFF
# The longest single wait on the pipe: the selector's own calls take no more than about 24 days.
_MAX_WAIT = 86_400.0

BytesLike = Union[bytes, bytearray, memoryview]


class SamplerError(Exception):
    """The sampler gave no picture. `status` is its exit status when it exited."""

    def __init__(self, message: str, status: Optional[int] = None, executable: Optional[str] = None):
        super().__init__(message)
        self.status = status
        self.executable = executable


class RejectedError(SamplerError):
    """Exit status 64: the request or the image was rejected (bad input)."""


class ImageTooLargeError(RejectedError, ValueError):
    """The image is larger than the 16 MiB a request can carry; the sampler was not run."""


class AbortedError(SamplerError):
    """Exit status 2: the run was aborted (an internal check failed)."""


class DamagedSamplerError(SamplerError):
    """Exit status 65: the sampler executable's module image is damaged; reinstall it."""


class SamplerTimeout(SamplerError, TimeoutError):
    """The sampler did not finish within the timeout and was killed."""


class SamplerNotFound(SamplerError, FileNotFoundError):
    """No sampler executable was given or found."""


class ProtocolError(SamplerError):
    """The sampler ended in a way it never should: another status, a signal, a bad response."""


@dataclass(frozen=True)
class FrameRecord:
    selected_frame: int      # 0-based index of the frame shown at the requested time
    animating: bool          # False once the loop limit has been reached
    next_change_time: float  # seconds; 0.0 when not animating


class Sample:
    """One response: size, frame count, frame record and the RGBA canvas.

    `pixels` is a read-only memoryview of width * height * 4 bytes (R, G, B, A, row by row
    from the top, not premultiplied) into the buffer the response was read into.
    """

    __slots__ = ("width", "height", "frame_count", "record", "_buffer")

    def __init__(self, buffer: bytearray):
        magic, self.width, self.height, self.frame_count = _HEADER.unpack_from(buffer, 0)
        selected, animating, next_change = _RECORD.unpack_from(buffer, 16)
        self.record = FrameRecord(selected, animating == 1, next_change)
        self._buffer = buffer

    @property
    def pixels(self) -> memoryview:
        return memoryview(self._buffer)[32:].toreadonly()

    @property
    def selected_frame(self) -> int:
        return self.record.selected_frame

    @property
    def animating(self) -> bool:
        return self.record.animating

    @property
    def next_change_time(self) -> float:
        return self.record.next_change_time

    def to_pil(self):
        """The canvas as a PIL image in mode RGBA (needs Pillow), sharing the buffer."""
        from PIL import Image
        return Image.frombuffer("RGBA", (self.width, self.height), self.pixels, "raw", "RGBA", 0, 1)

    def to_numpy(self):
        """The canvas as a read-only uint8 array of shape (height, width, 4), no copy
        (needs numpy); `.copy()` gives a writable one."""
        import numpy
        return numpy.frombuffer(self.pixels, dtype=numpy.uint8).reshape(self.height, self.width, 4)

    def __repr__(self) -> str:
        return (f"Sample({self.width}x{self.height}, {self.frame_count} frames, "
                f"frame {self.selected_frame}, animating={self.animating}, "
                f"next_change_time={self.next_change_time!r})")


def _shown(value) -> str:
    text = repr(value)
    return text if len(text) <= 60 else text[:57] + "..."


def _seconds(name: str, value, what: str) -> float:
    """`value` as a double, for a number of seconds; TypeError for what is no real number
    (a bool included), ValueError for what no finite double holds."""
    if isinstance(value, bool) or not isinstance(value, (numbers.Real, decimal.Decimal)):
        raise TypeError(f"{name} must be {what}, got {type(value).__name__}")
    try:
        seconds = float(value)
    except (OverflowError, ValueError):   # an int beyond the doubles, a signalling Decimal NaN
        seconds = math.nan
    if not math.isfinite(seconds):
        raise ValueError(f"{name} must be {what}, got {_shown(value)}")
    return seconds


def _check_time(time) -> float:
    # Any finite time has a defined result: a negative one is the start of the animation.
    return _seconds("time", time, "a finite number of seconds")


def _check_loop_limit(loop_limit) -> int:
    if isinstance(loop_limit, bool):
        raise TypeError("loop_limit must be an integer, got bool")
    try:
        limit = operator.index(loop_limit)
    except TypeError:
        raise TypeError(f"loop_limit must be an integer, got {type(loop_limit).__name__}") from None
    if not 0 <= limit <= _MAX_LOOP_LIMIT:
        raise ValueError(f"loop_limit must be an integer from 0 to {_MAX_LOOP_LIMIT}, got {_shown(loop_limit)}")
    return limit


def _check_timeout(timeout) -> Optional[float]:
    if timeout is None:
        return None
    seconds = _seconds("timeout", timeout, "a finite number of seconds above 0, or None")
    if not seconds > 0:
        raise ValueError(f"timeout must be a finite number of seconds above 0, or None, got {_shown(timeout)}")
    return seconds


def _check_path(name: str, path) -> Union[str, bytes]:
    """A file name as str or bytes. An int is refused: open() would take it for a descriptor."""
    if not isinstance(path, (str, bytes, os.PathLike)):
        raise TypeError(f"{name} must be a path (str, bytes or os.PathLike), got {type(path).__name__}")
    path = os.fspath(path)
    if not isinstance(path, (str, bytes)):
        raise TypeError(f"{name} must be a path (str, bytes or os.PathLike), got {type(path).__name__} from __fspath__")
    if not path:
        raise ValueError(f"{name} must not be empty")
    if ("\0" if isinstance(path, str) else b"\0") in path:
        raise ValueError(f"{name} must not contain a NUL character, got {_shown(path)}")
    return path


def _check_executable(executable) -> Optional[Union[str, bytes]]:
    return None if executable is None else _check_path("executable", executable)


def _check_data(data) -> memoryview:
    """`data` as a flat view of bytes, at most MAX_IMAGE_BYTES long."""
    if isinstance(data, str):   # a str has no buffer; said first, as the likeliest mistake
        raise TypeError("data must be bytes-like, got str")
    try:
        view = memoryview(data)
    except TypeError:
        raise TypeError(f"data must be bytes-like, got {type(data).__name__}") from None
    if not view.c_contiguous:
        raise TypeError(f"data must be a contiguous bytes-like object, got a non-contiguous {type(data).__name__}")
    view = view.cast("B")
    if len(view) > MAX_IMAGE_BYTES:
        raise ImageTooLargeError(f"data is {len(view)} bytes; a request carries an image of at most {MAX_IMAGE_BYTES}",
                                 status=None)
    return view


def find_sampler(executable: Optional[Union[str, bytes, os.PathLike]] = None) -> Union[str, bytes]:
    """The sampler to run: `executable`, else $APNG_SAMPLER, else apng-sampler on PATH."""
    executable = _check_executable(executable)
    for candidate, source in ((executable, "executable"), (os.environ.get("APNG_SAMPLER"), "APNG_SAMPLER")):
        if candidate:
            if os.access(candidate, os.X_OK) and not os.path.isdir(candidate):
                return candidate
            raise SamplerNotFound(f"the sampler {candidate!r} ({source}) is not an executable file",
                                  executable=candidate)
    found = shutil.which("apng-sampler")
    if found is None:
        raise SamplerNotFound("apng-sampler is not on PATH; pass executable= or set APNG_SAMPLER")
    return found


def _request_file(data: memoryview, time: float, loop_limit: int) -> int:
    """An anonymous file holding the request, positioned at its start."""
    if hasattr(os, "memfd_create"):
        fd = os.memfd_create("apng-sampler-request", os.MFD_CLOEXEC)
    else:
        fd = os.dup(tempfile.TemporaryFile().fileno())
    try:
        for part in (_HEADER.pack(b"KAT1", len(data), loop_limit, 1), data, struct.pack("<d", time)):
            view = memoryview(part)
            while view:
                view = view[os.write(fd, view):]
        os.lseek(fd, 0, os.SEEK_SET)
        return fd
    except BaseException:
        os.close(fd)
        raise


def _wait_readable(selector, deadline: float) -> None:
    """Returns once the pipe can be read; raises _Expired at the deadline."""
    while True:
        left = deadline - _time.monotonic()
        if left <= 0:
            raise _Expired
        if selector.select(min(left, _MAX_WAIT)):
            return


def _read_into(fd: int, view: memoryview, selector, deadline: Optional[float]) -> int:
    """Fills `view` from the pipe; returns the bytes read (fewer at end of file)."""
    got = 0
    while got < len(view):
        if deadline is not None:
            _wait_readable(selector, deadline)
        n = os.readv(fd, [view[got:]])
        if n == 0:
            break
        got += n
    return got


class _Expired(Exception):
    pass


def sample(data: BytesLike, time: float, loop_limit: int = 0,
           executable: Optional[Union[str, bytes, os.PathLike]] = None,
           timeout: Optional[float] = None) -> Sample:
    """The picture of the APNG `data` shown at `time` seconds.

    `data` is bytes-like (at most MAX_IMAGE_BYTES); `time` any finite real number (a negative
    time is the start); `loop_limit` the number of plays before the animation stops, an
    integer from 0 (loops for ever) to 2**32 - 1; `timeout` None or a finite number of seconds
    above 0. A bad argument raises TypeError or ValueError (ImageTooLargeError for too much
    data) before any sampler runs.
    Raises RejectedError (status 64), AbortedError (2), DamagedSamplerError (65),
    SamplerTimeout when `timeout` seconds pass, SamplerNotFound, or ProtocolError.
    """
    view = _check_data(data)
    seconds = _check_time(time)
    limit = _check_loop_limit(loop_limit)
    executable = _check_executable(executable)
    timeout = _check_timeout(timeout)
    exe = find_sampler(executable)
    deadline = None if timeout is None else _time.monotonic() + timeout
    request = _request_file(view, seconds, limit)
    try:
        proc = subprocess.Popen([exe], stdin=request, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                close_fds=True)
    except OSError as e:
        raise SamplerNotFound(f"cannot run the sampler {exe}: {e.strerror}", executable=exe) from e
    finally:
        os.close(request)

    buffer = None
    got = 0
    with proc, selectors.DefaultSelector() as selector:
        fd = proc.stdout.fileno()
        selector.register(fd, selectors.EVENT_READ)
        try:
            head = bytearray(32)
            got = _read_into(fd, memoryview(head), selector, deadline)
            if got == 32 and head[:4] == b"KAG1":
                _, width, height, _ = _HEADER.unpack_from(head, 0)
                if 1 <= width <= _MAX_DIMENSION and 1 <= height <= _MAX_DIMENSION:
                    # One more byte than expected, to see an overlong response.
                    buffer = bytearray(32 + 4 * width * height + 1)
                    buffer[:32] = head
                    got = 32 + _read_into(fd, memoryview(buffer)[32:], selector, deadline)
            left = None if deadline is None else max(0.0, deadline - _time.monotonic())
            status = proc.wait(left)
        except (_Expired, subprocess.TimeoutExpired):
            proc.kill()
            proc.wait()
            raise SamplerTimeout(f"the sampler timed out after {timeout:g} s", executable=exe) from None

    if status == 64:
        raise RejectedError("rejected: the file is not an animated PNG this sampler accepts", status, exe)
    if status == 2:
        raise AbortedError("the sampler aborted the run (exit status 2)", status, exe)
    if status == 65:
        raise DamagedSamplerError(f"the sampler {exe} is damaged (its module image fails its checksum)", status, exe)
    if status < 0:
        raise ProtocolError(f"the sampler was killed by signal {-status}", status, exe)
    if status != 0:
        raise ProtocolError(f"the sampler exited with the unexpected status {status}", status, exe)
    if buffer is None or got != len(buffer) - 1:
        raise ProtocolError("the sampler wrote a malformed response", status, exe)
    del buffer[-1]
    result = Sample(buffer)
    if result.selected_frame >= result.frame_count:
        raise ProtocolError("the sampler wrote a malformed response", status, exe)
    return result


def sample_file(path: Union[str, bytes, os.PathLike], time: float, loop_limit: int = 0,
                executable: Optional[Union[str, bytes, os.PathLike]] = None,
                timeout: Optional[float] = None) -> Sample:
    """:func:`sample` on the bytes of a file. Every argument is checked before the file is
    opened; `path` is a file name (an int, which open() would take for a descriptor, is not)."""
    path = _check_path("path", path)
    _check_time(time)
    _check_loop_limit(loop_limit)
    _check_executable(executable)
    _check_timeout(timeout)
    with open(path, "rb") as f:
        data = f.read(MAX_IMAGE_BYTES + 1)
    return sample(data, time, loop_limit, executable, timeout)
