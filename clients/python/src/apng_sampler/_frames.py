"""frames(): every frame of a file as shown, read from the engine's frames mode as it writes
them, one frame in memory at a time."""

from __future__ import annotations

import os
import selectors
import subprocess
import time as _time
from typing import Any, Dict, Generator, Iterator, List, Optional, Tuple, Union

from ._core import (_MAX_DIMENSION, _PICTURE_HEAD, _RECORD_HEAD, BytesLike, FrameInfo, ProtocolError,
                    SamplerTimeout, _check_answer_against, _check_data, _check_engine, _check_timeout,
                    _engine_request, _Expired, _Malformed, _parse_answer, _parse_frame, _raise_for_engine_status,
                    _read_into, _refused, _start, find_engine)

_ENGINE_FRAMES = 2
_MAX_ANSWER = 64 + 1024   # ANS1: its fixed part, the reason's name and its sentence


class Frame:
    """One frame as shown: `info` (its FrameInfo: index, region, ops, delay, start and end in
    seconds) and the canvas once it is composited, `pixels`, a read-only memoryview of
    width * height * 4 bytes (RGBA, row by row from the top, not premultiplied), the
    sampler's picture at any time in [start, end)."""

    __slots__ = ("info", "width", "height", "_buffer")

    def __init__(self, info: FrameInfo, width: int, height: int, buffer: bytearray) -> None:
        self.info = info
        self.width = width
        self.height = height
        self._buffer = buffer

    @property
    def index(self) -> int:
        return self.info.index

    @property
    def start(self) -> float:
        return self.info.start

    @property
    def end(self) -> float:
        return self.info.end

    @property
    def pixels(self) -> memoryview:
        return memoryview(self._buffer).toreadonly()

    def to_pil(self) -> Any:
        """The canvas as a PIL image in mode RGBA (needs Pillow), sharing the buffer."""
        from PIL import Image
        return Image.frombuffer("RGBA", (self.width, self.height), self.pixels, "raw", "RGBA", 0, 1)

    def to_numpy(self) -> Any:
        """The canvas as a read-only uint8 array of shape (height, width, 4), no copy (needs numpy)."""
        import numpy
        return numpy.frombuffer(self.pixels, dtype=numpy.uint8).reshape(self.height, self.width, 4)

    def __repr__(self) -> str:
        return f"Frame({self.index}, {self.width}x{self.height}, start={self.start!r}, end={self.end!r})"


class _Records:
    """The engine's records read from its pipe as they come; `timeout` bounds the time spent
    waiting for them, summed over the whole stream (the consumer's own time is not counted)."""

    def __init__(self, fd: int, selector: selectors.BaseSelector, timeout: Optional[float]) -> None:
        self.fd, self.selector, self.left = fd, selector, timeout

    def fill(self, view: memoryview) -> int:
        started = _time.monotonic()
        deadline = None if self.left is None else started + self.left
        try:
            return _read_into(self.fd, view, self.selector, deadline)
        finally:
            if self.left is not None:
                self.left = max(0.0, self.left - (_time.monotonic() - started))

    def exact(self, size: int, what: str) -> bytearray:
        out = bytearray(size)
        if self.fill(memoryview(out)) != size:
            raise _Malformed(f"it ends inside {what}")
        return out


def frames(data: BytesLike, engine: Optional[Union[str, bytes, os.PathLike]] = None,
           timeout: Optional[float] = None) -> Iterator[Frame]:
    """Every frame of the APNG `data` as it is shown, in order, as an iterator of Frame: one
    run of the engine's frames mode (every PNG pixel format, expanded exactly to 8-bit RGBA),
    each frame read when the engine writes it, so one frame's canvas at a time is in memory
    unless the caller keeps them. `engine` as find_engine takes it; `timeout` None or a
    finite number of seconds above 0 that the engine's output may be waited for in all.

    The arguments are checked here, before any engine runs (TypeError, ValueError,
    ImageTooLargeError); the engine starts at the first frame asked for. The frames before a
    fault are given as they come: a file refused partway raises RejectedError (with `reason`
    and `sentence`, `status` None) once the engine reaches the fault. Closing the iterator
    early (close(), or a `for` left by break) kills the engine. Also raises SamplerTimeout
    (the engine is killed), SamplerNotFound, AbortedError, DamagedSamplerError or
    ProtocolError."""
    view = _check_data(data)
    engine = _check_engine(engine)
    timeout = _check_timeout(timeout)
    exe = find_engine(engine)
    return _stream(exe, view, timeout)


def _stream(exe: Union[str, bytes], view: memoryview, timeout: Optional[float]) -> Iterator[Frame]:
    proc = _start(exe, _engine_request(view, _ENGINE_FRAMES, 0), "engine")
    try:
        with selectors.DefaultSelector() as selector:
            selector.register(proc.stdout.fileno(), selectors.EVENT_READ)
            records = _Records(proc.stdout.fileno(), selector, timeout)
            try:
                answer, shown = yield from _frames_of(records)
                trailing = records.fill(memoryview(bytearray(1)))
                status = proc.wait(records.left)
            except (_Expired, subprocess.TimeoutExpired):
                raise SamplerTimeout(f"the engine timed out after {timeout:g} s", executable=exe) from None
            except _Malformed as e:
                raise ProtocolError(f"the engine wrote a malformed response: {e}", None, exe) from None
        _raise_for_engine_status(status, exe)
        if trailing:
            raise ProtocolError("the engine wrote a malformed response: bytes follow the answer record", status, exe)
        if not answer["accepted"]:
            raise _refused(answer, None, exe)
        if shown != answer["frame_count"]:
            raise ProtocolError("the engine wrote a malformed response: a frame has no picture", status, exe)
    finally:
        # The consumer stopped early, the time ran out or the stream is malformed: the engine
        # is killed (a finished one is only waited for).
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        proc.stdout.close()


def _frames_of(records: _Records) -> Generator[Frame, None, Tuple[Dict[str, Any], int]]:
    """Yields each Frame as its picture arrives; returns (the answer, the number of pictures)."""
    frames: List[FrameInfo] = []
    canvas = None                 # (width, height) of the first picture; every one has it
    pending: Optional[FrameInfo] = None
    shown = 0
    while True:
        head = bytearray(_RECORD_HEAD.size)
        got = records.fill(memoryview(head))
        if got == 0:
            raise _Malformed("it has no answer record")
        if got != len(head):
            raise _Malformed("it ends inside a record")
        kind, length = _RECORD_HEAD.unpack(head)
        if kind == b"FRM1":
            if length != 56:
                raise _Malformed(f"a frame record of {length} bytes")
            pending = _parse_frame(bytes(records.exact(length, "a record")), frames)
            frames.append(pending)
        elif kind == b"PIX1":
            if length < _PICTURE_HEAD.size or length > _PICTURE_HEAD.size + 4 * _MAX_DIMENSION ** 2:
                raise _Malformed(f"a picture record of {length} bytes")
            index, width, height, zero = _PICTURE_HEAD.unpack(records.exact(_PICTURE_HEAD.size, "a record"))
            if pending is None or index != pending.index:
                raise _Malformed(f"picture record {index} does not follow its frame record")
            if not (1 <= width <= _MAX_DIMENSION and 1 <= height <= _MAX_DIMENSION) or zero != 0 \
                    or length != _PICTURE_HEAD.size + 4 * width * height or canvas not in (None, (width, height)) \
                    or pending.x + pending.width > width or pending.y + pending.height > height:
                raise _Malformed(f"picture record {index} has a wrong size")
            canvas = (width, height)
            frame = Frame(pending, width, height, records.exact(4 * width * height, "a record"))
            pending = None
            shown += 1
            yield frame
            del frame
        elif kind == b"ANS1":
            if length > _MAX_ANSWER:
                raise _Malformed(f"an answer record of {length} bytes")
            answer: Dict[str, Any] = _parse_answer(bytes(records.exact(length, "a record")))
            _check_answer_against(answer, frames)
            if answer["accepted"] and canvas not in (None, (answer["width"], answer["height"])):
                raise _Malformed("the answer does not match the picture records")
            return answer, shown
        else:
            raise _Malformed(f"a record of unknown kind {bytes(kind)!r}")
