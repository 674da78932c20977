"""Client for apng-sampler, the hardened APNG frame sampler.

Each call of :func:`sample` runs the sampler executable once as a child process: the
untrusted file is decoded only inside the sampler, never in this process. The request goes
to the child through an anonymous in-memory file, and the response is read straight into
one buffer that the returned :class:`Sample` keeps; its pixels are a view of that buffer.
"""

from __future__ import annotations

import math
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


def find_sampler(executable: Optional[str] = None) -> str:
    """The sampler to run: `executable`, else $APNG_SAMPLER, else apng-sampler on PATH."""
    for candidate, source in ((executable, "executable"), (os.environ.get("APNG_SAMPLER"), "APNG_SAMPLER")):
        if candidate:
            if os.access(candidate, os.X_OK) and not os.path.isdir(candidate):
                return os.fspath(candidate)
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


def _read_into(fd: int, view: memoryview, selector, deadline: Optional[float]) -> int:
    """Fills `view` from the pipe; returns the bytes read (fewer at end of file)."""
    got = 0
    while got < len(view):
        if deadline is not None:
            left = deadline - _time.monotonic()
            if left <= 0 or not selector.select(left):
                raise _Expired
        n = os.readv(fd, [view[got:]])
        if n == 0:
            break
        got += n
    return got


class _Expired(Exception):
    pass


def sample(data: BytesLike, time: float, loop_limit: int = 0,
           executable: Optional[str] = None, timeout: Optional[float] = None) -> Sample:
    """The picture of the APNG `data` shown at `time` seconds.

    `loop_limit` is the number of plays before the animation stops (0 loops for ever).
    Raises RejectedError (status 64), AbortedError (2), DamagedSamplerError (65),
    SamplerTimeout when `timeout` seconds pass, SamplerNotFound, or ProtocolError.
    """
    view = memoryview(data).cast("B")
    if not 0 <= loop_limit <= 0xFFFFFFFF or loop_limit != int(loop_limit):
        raise ValueError(f"loop_limit must be an integer from 0 to 4294967295, not {loop_limit!r}")
    if len(view) > MAX_IMAGE_BYTES:
        raise ImageTooLargeError(f"the image is {len(view)} bytes; a request carries at most {MAX_IMAGE_BYTES}",
                                 status=None)
    exe = find_sampler(executable)
    deadline = None if timeout is None else _time.monotonic() + timeout
    request = _request_file(view, float(time), int(loop_limit))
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


def sample_file(path: Union[str, os.PathLike], time: float, loop_limit: int = 0,
                executable: Optional[str] = None, timeout: Optional[float] = None) -> Sample:
    """:func:`sample` on the bytes of a file."""
    with open(path, "rb") as f:
        data = f.read(MAX_IMAGE_BYTES + 1)
    return sample(data, time, loop_limit, executable, timeout)
