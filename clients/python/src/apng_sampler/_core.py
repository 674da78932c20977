"""The runs of the sampler and of its engine behind sample() and info(), their errors and the
argument checks every public function shares.

Each run is one child process: the untrusted file is decoded only inside the confined sampler
or engine, never in this process. The request goes to the child through an anonymous
in-memory file, and the sampler's response is read straight into one buffer that the
returned :class:`Sample` keeps; its pixels are a view of that buffer.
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
from typing import Any, Dict, Iterable, List, Optional, Tuple, Union

MAX_IMAGE_BYTES = 16_777_216
_MAX_DIMENSION = 2048
_HEADER = struct.Struct("<4sIII")     # magic, width, height, frame count (also the request's)
_RECORD = struct.Struct("<IId")       # selected frame, animating, next change time
_TIME = struct.Struct("<d")           # the request's one time, after its image
_MAX_LOOP_LIMIT = 0xFFFFFFFF
# The longest single wait on the pipe: the selector's own calls take no more than about 24 days.
_MAX_WAIT = 86_400.0

BytesLike = Union[bytes, bytearray, memoryview]


class SamplerError(Exception):
    """The sampler gave no picture. `status` is its exit status when it exited."""

    def __init__(self, message: str, status: Optional[int] = None,
                 executable: Optional[Union[str, bytes]] = None) -> None:
        super().__init__(message)
        self.status = status
        self.executable = executable


class RejectedError(SamplerError):
    """The image was refused (bad input): `status` 64 from sample() (the sampler's), 65 from
    convert() (the companion's), None from info() and frames(). `reason` is the engine's name of
    the reason ("chunk_crc") and `sentence` its words for people ("the CRC of chunk 5 (IDAT,
    at byte 93) is wrong: the file is damaged"); both are None when the engine could not
    tell (the message then says why)."""

    def __init__(self, message: str, status: Optional[int] = None, executable: Optional[Union[str, bytes]] = None,
                 reason: Optional[str] = None, sentence: Optional[str] = None) -> None:
        super().__init__(message, status, executable)
        self.reason = reason
        self.sentence = sentence


# The engine's refusal of a file over 16 MiB, announced by its length alone.
_TOO_LARGE_REASON = "image_length_too_large"
_TOO_LARGE_SENTENCE = "the file is larger than 16 MiB (16,777,216 bytes), the most the sampler reads"


class ImageTooLargeError(RejectedError, ValueError):
    """The image is larger than the 16 MiB a request can carry; nothing was run. Its reason
    is the engine's for such a file, image_length_too_large."""

    def __init__(self, message: str, status: Optional[int] = None,
                 executable: Optional[Union[str, bytes]] = None) -> None:
        super().__init__(message, status, executable, _TOO_LARGE_REASON, _TOO_LARGE_SENTENCE)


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
    """One response: size, frame count, frame record, the RGBA canvas and the loop limit it
    answers.

    `pixels` is a read-only memoryview of width * height * 4 bytes (R, G, B, A, row by row
    from the top, not premultiplied) into the buffer the response was read into.
    `loop_from_file` is True when the file's own loop count (its acTL num_plays, 0 for ever)
    was the loop limit, False when the caller gave one. `loop_limit` is the limit the
    picture and record answer: the caller's, or the file's count; None when the file's count
    was not needed: the time lies in the first play, where every loop limit gives this
    answer (then the sampler's one run said so, and `info()` tells the count).
    """

    __slots__ = ("width", "height", "frame_count", "record", "loop_limit", "loop_from_file", "_buffer")

    def __init__(self, buffer: bytearray, loop_limit: Optional[int] = 0, loop_from_file: bool = False) -> None:
        magic, self.width, self.height, self.frame_count = _HEADER.unpack_from(buffer, 0)
        selected, animating, next_change = _RECORD.unpack_from(buffer, 16)
        self.record = FrameRecord(selected, animating == 1, next_change)
        self.loop_limit = loop_limit
        self.loop_from_file = loop_from_file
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

    def to_pil(self) -> Any:
        """The canvas as a PIL image in mode RGBA (needs Pillow), sharing the buffer."""
        from PIL import Image
        return Image.frombuffer("RGBA", (self.width, self.height), self.pixels, "raw", "RGBA", 0, 1)

    def to_numpy(self) -> Any:
        """The canvas as a read-only uint8 array of shape (height, width, 4), no copy
        (needs numpy); `.copy()` gives a writable one."""
        import numpy
        return numpy.frombuffer(self.pixels, dtype=numpy.uint8).reshape(self.height, self.width, 4)

    def __repr__(self) -> str:
        return (f"Sample({self.width}x{self.height}, {self.frame_count} frames, "
                f"frame {self.selected_frame}, animating={self.animating}, "
                f"next_change_time={self.next_change_time!r}, loop_limit={self.loop_limit!r}"
                f"{' (the file' + chr(39) + 's)' if self.loop_from_file else ''})")


def _shown(value: object) -> str:
    text = repr(value)
    return text if len(text) <= 60 else text[:57] + "..."


def _seconds(name: str, value: object, what: str) -> float:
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


def _check_time(time: object) -> float:
    # Any finite time has a defined result: a negative one is the start of the animation.
    return _seconds("time", time, "a finite number of seconds")


def _check_loop_limit(loop_limit: object) -> Optional[int]:
    """None (the file's own loop count) or an integer from 0 to 2**32 - 1."""
    if loop_limit is None:
        return None
    if isinstance(loop_limit, bool):
        raise TypeError("loop_limit must be an integer or None, got bool")
    try:
        limit = operator.index(loop_limit)
    except TypeError:
        raise TypeError(f"loop_limit must be an integer or None, got {type(loop_limit).__name__}") from None
    if not 0 <= limit <= _MAX_LOOP_LIMIT:
        raise ValueError(f"loop_limit must be an integer from 0 to {_MAX_LOOP_LIMIT} or None, got {_shown(loop_limit)}")
    return limit


def _check_timeout(timeout: object) -> Optional[float]:
    if timeout is None:
        return None
    seconds = _seconds("timeout", timeout, "a finite number of seconds above 0, or None")
    if not seconds > 0:
        raise ValueError(f"timeout must be a finite number of seconds above 0, or None, got {_shown(timeout)}")
    return seconds


def _check_path(name: str, path: object) -> Union[str, bytes]:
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


def _check_executable(executable: object) -> Optional[Union[str, bytes]]:
    return None if executable is None else _check_path("executable", executable)


def _check_engine(engine: object) -> Optional[Union[str, bytes]]:
    return None if engine is None else _check_path("engine", engine)


def _check_strict(strict: object) -> bool:
    if not isinstance(strict, bool):
        raise TypeError(f"strict must be True or False, not {_shown(strict)}")
    return strict


def _check_data(data: object) -> memoryview:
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


def _is_program(path: Union[str, bytes]) -> bool:
    return os.access(path, os.X_OK) and not os.path.isdir(path)


def _locate(what: str, name: str, given: Optional[Union[str, bytes]], argument: str, variable: str,
            neighbour: Optional[Union[str, bytes, os.PathLike]] = None, neighbour_what: str = "") -> Union[str, bytes]:
    """The program `what` to run: `given` (the argument `argument`), else $`variable`, else
    `name` in the folder of `neighbour` (another program's path) when one is given, else on
    PATH. A program named explicitly must be there: it is never passed over for another."""
    for candidate, source in ((given, argument), (os.environ.get(variable), variable)):
        if candidate:
            if _is_program(candidate):
                return candidate
            raise SamplerNotFound(f"the {what} {candidate!r} ({source}) is not an executable file",
                                  executable=candidate)
    if neighbour is not None:
        neighbour = os.fspath(neighbour)
        beside = os.path.join(os.path.dirname(os.path.abspath(neighbour)),
                              os.fsencode(name) if isinstance(neighbour, bytes) else name)
        if _is_program(beside):
            return beside
    found = shutil.which(name)
    if found is None:
        where = f" (nor beside the {neighbour_what})" if neighbour_what else ""
        raise SamplerNotFound(f"{name} is not on PATH{where}; pass {argument}= or set {variable}")
    return found


def find_sampler(executable: Optional[Union[str, bytes, os.PathLike]] = None) -> Union[str, bytes]:
    """The sampler to run: `executable`, else $APNG_SAMPLER, else apng-sampler on PATH."""
    return _locate("sampler", "apng-sampler", _check_executable(executable), "executable", "APNG_SAMPLER")


def find_engine(engine: Optional[Union[str, bytes, os.PathLike]] = None,
                sampler: Optional[Union[str, bytes, os.PathLike]] = None) -> Union[str, bytes]:
    """The engine to run: `engine`, else $APNG_SAMPLER_ENGINE, else apng-sampler-engine in the
    folder of `sampler` (a sampler's path, as find_sampler gives it), else on PATH."""
    return _locate("engine", "apng-sampler-engine", _check_engine(engine), "engine", "APNG_SAMPLER_ENGINE",
                   sampler, "sampler")


def _request_file(parts: Iterable[BytesLike]) -> int:
    """An anonymous file holding the request's parts, positioned at its start."""
    if hasattr(os, "memfd_create"):
        fd = os.memfd_create("apng-sampler-request", os.MFD_CLOEXEC)
    else:
        fd = os.dup(tempfile.TemporaryFile().fileno())
    try:
        for part in parts:
            view = memoryview(part)
            while view:
                view = view[os.write(fd, view):]
        os.lseek(fd, 0, os.SEEK_SET)
        return fd
    except BaseException:
        os.close(fd)
        raise


def request_parts(image: BytesLike, time: float, loop_limit: int) -> Tuple[bytes, BytesLike, bytes]:
    """The sampler's request, in the parts written one after another: the header (magic KAT1,
    image length, loop limit, one time), the image and the time. The values are framed as
    given (sample() checks them before), so that the tests' requests are framed here too."""
    return _HEADER.pack(b"KAT1", len(image), loop_limit, 1), image, _TIME.pack(time)


def _wait_for_exit(proc: subprocess.Popen, deadline: Optional[float]) -> int:
    """The child's exit status, waited for until the deadline (TimeoutExpired past it)."""
    return proc.wait(None if deadline is None else max(0.0, deadline - _time.monotonic()))


def _timed_out(proc: subprocess.Popen, what: str, timeout: Optional[float], exe: Union[str, bytes]) -> SamplerTimeout:
    """Kills and reaps the child that ran out of time; the error to raise for it."""
    proc.kill()
    proc.wait()
    return SamplerTimeout(f"the {what} timed out after {timeout:g} s", executable=exe)


def _wait_readable(selector: selectors.BaseSelector, deadline: float) -> None:
    """Returns once the pipe can be read; raises _Expired at the deadline."""
    while True:
        left = deadline - _time.monotonic()
        if left <= 0:
            raise _Expired
        if selector.select(min(left, _MAX_WAIT)):
            return


def _read_into(fd: int, view: memoryview, selector: selectors.BaseSelector, deadline: Optional[float]) -> int:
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


# --- the engine: a file's verdict with its reason, and its timeline ----------------------------

_ENGINE_MAGIC = 0x3145414B            # "KAE1"
_ENGINE_SAMPLER_RULES = 1             # the flag: 8-bit RGBA without interlacing alone
_ENGINE_HEADER = struct.Struct("<4I")  # magic, image length, mode, flags
_ENGINE_AT = struct.Struct("<Id")     # the sample mode's loop limit and time, after the image
_RECORD_HEAD = struct.Struct("<4sI")  # kind, payload length
_FRAME = struct.Struct("<10I2d")      # FRM1
_ANSWER = struct.Struct("<12Id2I")    # ANS1's fixed part
_MAX_FRAMES = 65536
# A check's response: every frame record and the answer with its text.
_MAX_CHECK_RESPONSE = _MAX_FRAMES * (_RECORD_HEAD.size + _FRAME.size) + _RECORD_HEAD.size + _ANSWER.size + 512
_PICTURE_HEAD = struct.Struct("<4I")  # PIX1: index, width, height, 0
# A sample's response: the check's, one picture of the largest canvas and the selection.
_MAX_SAMPLE_RESPONSE = (_MAX_CHECK_RESPONSE + _RECORD_HEAD.size + _PICTURE_HEAD.size + 4 * _MAX_DIMENSION ** 2
                        + _RECORD_HEAD.size + _RECORD.size)
_ENGINE_CHECK, _ENGINE_SAMPLE = 1, 4


@dataclass(frozen=True)
class FrameInfo:
    """One frame of the timeline: its region on the canvas, its ops, its delay as stored and
    its span in the first play, in seconds."""
    index: int
    x: int
    y: int
    width: int
    height: int
    dispose_op: int   # 0 none, 1 background, 2 previous
    blend_op: int     # 0 source, 1 over
    delay_num: int
    delay_den: int
    start: float
    end: float


@dataclass(frozen=True)
class Info:
    """The engine's facts of a file it accepted."""
    width: int
    height: int
    num_plays: Optional[int]   # the acTL's loop count (0 for ever); None without one
    total_duration: float      # one play, in seconds
    frames: Tuple[FrameInfo, ...]

    @property
    def frame_count(self) -> int:
        return len(self.frames)

    @property
    def loop_limit(self) -> int:
        """The loop limit sample() takes by default: the file's loop count (0 for ever)."""
        return self.num_plays or 0


class _Malformed(Exception):
    pass


def _parse_frame(payload: bytes, frames: List[FrameInfo]) -> FrameInfo:
    """An FRM1 payload as the next frame after `frames`."""
    if len(payload) != _FRAME.size:
        raise _Malformed(f"a frame record of {len(payload)} bytes")
    v = _FRAME.unpack(payload)
    frame = FrameInfo(*v[:9], v[10], v[11])
    start = frames[-1].end if frames else 0.0
    if frame.index != len(frames) or v[9] != 0 or frame.start != start or not math.isfinite(frame.end) \
            or not frame.end > frame.start or frame.width == 0 or frame.height == 0 \
            or frame.dispose_op > 2 or frame.blend_op > 1:
        raise _Malformed(f"frame record {frame.index} is out of order or range")
    return frame


def _parse_answer(payload: bytes) -> Dict[str, Any]:
    """An ANS1 payload as a dict: the verdict, the facts of the file and the reason."""
    if len(payload) < _ANSWER.size:
        raise _Malformed(f"an answer record of {len(payload)} bytes")
    f = _ANSWER.unpack_from(payload)
    name_length, sentence_length = f[11], f[13]
    if f[0] > 1 or f[14] != 0 or _ANSWER.size + name_length + sentence_length != len(payload):
        raise _Malformed("the answer record is malformed")
    text = payload[_ANSWER.size:]
    name, sentence = text[:name_length].decode("latin-1"), text[name_length:].decode("latin-1")
    if not (name and sentence and all(c in "abcdefghijklmnopqrstuvwxyz0123456789_" for c in name)
            and all(" " <= c <= "~" for c in sentence)):
        raise _Malformed("the answer's reason is not plain text")
    answer = {"accepted": f[0] == 0, "reason_code": f[1], "width": f[2], "height": f[3],
              "frame_count": f[4], "num_plays": None if f[5] == 0xFFFFFFFF else f[5],
              "total_duration": f[12], "name": name, "sentence": sentence}
    if answer["accepted"] != (f[1] == 0):
        raise _Malformed("the answer's verdict and reason disagree")
    return answer


def _check_answer_against(answer: Dict[str, Any], frames: List[FrameInfo]) -> None:
    """An accepting answer must give the size, count and play length the frames add up to."""
    if answer["accepted"] and (not frames or answer["frame_count"] != len(frames)
                               or answer["total_duration"] != frames[-1].end
                               or not (1 <= answer["width"] <= _MAX_DIMENSION
                                       and 1 <= answer["height"] <= _MAX_DIMENSION)
                               or any(g.x + g.width > answer["width"] or g.y + g.height > answer["height"]
                                      for g in frames)):
        raise _Malformed("the answer does not match the frame records")


def _parse_check(raw: bytes, sample: bool = False) -> tuple:
    """The frames and the answer (a dict) of a check's response, every record held to the
    engine's documented order and sizes; _Malformed says what is wrong. With `sample`, a
    sample mode's response: (frames, answer, picture, selection), the picture (index, width,
    height, RGBA bytes) right after a frame record and once, the selection (the SEL1 payload)
    just before an accepting answer and naming the picture's frame."""
    frames: List[FrameInfo] = []
    answer, at = None, 0
    picture, selection, after_frame = None, None, False
    while at < len(raw):
        if answer is not None:
            raise _Malformed("bytes follow the answer record")
        if at + _RECORD_HEAD.size > len(raw):
            raise _Malformed("it ends inside a record")
        kind, length = _RECORD_HEAD.unpack_from(raw, at)
        payload = raw[at + _RECORD_HEAD.size:at + _RECORD_HEAD.size + length]
        if len(payload) != length:
            raise _Malformed("it ends inside a record")
        at += _RECORD_HEAD.size + length
        if kind == b"FRM1":
            frame = _parse_frame(payload, frames)
            if selection is not None:
                raise _Malformed("a frame record follows the selection record")
            frames.append(frame)
            after_frame = True
            continue
        elif sample and kind == b"PIX1":
            if length < _PICTURE_HEAD.size:
                raise _Malformed(f"a picture record of {length} bytes")
            index, width, height, zero = _PICTURE_HEAD.unpack_from(payload)
            if picture is not None or not after_frame or index != frames[-1].index:
                raise _Malformed(f"picture record {index} does not follow its frame record")
            if not (1 <= width <= _MAX_DIMENSION and 1 <= height <= _MAX_DIMENSION) or zero != 0 \
                    or length != _PICTURE_HEAD.size + 4 * width * height:
                raise _Malformed(f"picture record {index} has a wrong size")
            picture = (index, width, height, payload[_PICTURE_HEAD.size:])
        elif sample and kind == b"SEL1":
            if length != _RECORD.size:
                raise _Malformed(f"a selection record of {length} bytes")
            selected, animating, next_change = _RECORD.unpack(payload)
            if selection is not None or picture is None or selected != picture[0] or animating > 1:
                raise _Malformed("the selection record does not name the frame of the picture")
            selection = payload
        elif kind == b"ANS1":
            answer = _parse_answer(payload)
            _check_answer_against(answer, frames)
            if sample and (answer["accepted"] != (selection is not None) or (
                    picture is not None and answer["accepted"] and picture[1:3] != (answer["width"], answer["height"]))):
                raise _Malformed("the answer does not match the selection and picture records")
        else:
            raise _Malformed(f"a record of unknown kind {kind!r}")
        after_frame = False
    if answer is None:
        raise _Malformed("it has no answer record")
    return (frames, answer, picture, selection) if sample else (frames, answer)


def _read_all(fd: int, selector: selectors.BaseSelector, deadline: Optional[float], limit: int) -> bytes:
    """Everything the pipe holds until end of file; _Malformed past `limit` bytes."""
    out = bytearray()
    while True:
        if deadline is not None:
            _wait_readable(selector, deadline)
        chunk = os.read(fd, 1 << 16)
        if not chunk:
            return bytes(out)
        out += chunk
        if len(out) > limit:
            raise _Malformed("it is too long")


def engine_request_parts(image: BytesLike, mode: int, flags: int = 0,
                         at: Optional[Tuple[float, int]] = None) -> Tuple[BytesLike, ...]:
    """The engine's request in parts: the header (magic KAE1, image length, mode, flags), the
    image and, in the sample mode, `at` (time, loop limit) after it, framed as given."""
    header = _ENGINE_HEADER.pack(_ENGINE_MAGIC, len(image), mode, flags)
    return (header, image) if at is None else (header, image, _ENGINE_AT.pack(at[1], at[0]))


def _engine_request(view: memoryview, mode: int, flags: int, at: Optional[Tuple[float, int]] = None) -> int:
    return _request_file(engine_request_parts(view, mode, flags, at))


def _start(exe: Union[str, bytes], request: int, what: str, **options: Any) -> subprocess.Popen:
    """The child `exe` reading the request file, its output a pipe; the request is closed here."""
    try:
        return subprocess.Popen([exe], stdin=request, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                close_fds=True, **options)
    except OSError as e:
        raise SamplerNotFound(f"cannot run the {what} {exe!r}: {e.strerror}", executable=exe) from e
    finally:
        os.close(request)


def _raise_for_status(what: str, status: int, exe: Union[str, bytes]) -> None:
    """The SamplerError of the program `what`'s exit status other than 0 and 64, whose meaning
    is the same for the sampler and the engine."""
    if status == 2:
        raise AbortedError(f"the {what} aborted the run (exit status 2)", status, exe)
    if status == 65:
        raise DamagedSamplerError(f"the {what} {exe!r} is damaged (its module image fails its checksum)", status, exe)
    if status < 0:
        raise ProtocolError(f"the {what} was killed by signal {-status}", status, exe)
    if status != 0:
        raise ProtocolError(f"the {what} exited with the unexpected status {status}", status, exe)


def _raise_for_engine_status(status: int, exe: Union[str, bytes]) -> None:
    """The SamplerError of an engine's exit status other than 0, the one that gives an answer."""
    if status == 64:
        raise ProtocolError("the engine refused the request as malformed (exit status 64)", status, exe)
    _raise_for_status("engine", status, exe)


def _engine_check(exe: Union[str, bytes], view: memoryview, flags: int, deadline: Optional[float],
                  timeout: Optional[float], at: Optional[Tuple[float, int]] = None) -> tuple:
    """One check by the engine: (frames, answer), or the SamplerError its run ended with. With
    `at` (time, loop limit), its sample mode: (frames, answer, picture, selection)."""
    mode = _ENGINE_CHECK if at is None else _ENGINE_SAMPLE
    proc = _start(exe, _engine_request(view, mode, flags, at), "engine")
    problem = None
    with proc, selectors.DefaultSelector() as selector:
        selector.register(proc.stdout.fileno(), selectors.EVENT_READ)
        try:
            try:
                raw = _read_all(proc.stdout.fileno(), selector, deadline,
                                _MAX_CHECK_RESPONSE if at is None else _MAX_SAMPLE_RESPONSE)
            except _Malformed as e:
                problem = str(e)
                proc.kill()
            status = _wait_for_exit(proc, deadline)
        except (_Expired, subprocess.TimeoutExpired):
            raise _timed_out(proc, "engine", timeout, exe) from None
    if problem is None:
        _raise_for_engine_status(status, exe)
        try:
            return _parse_check(raw, at is not None)
        except _Malformed as e:
            problem = str(e)
    raise ProtocolError(f"the engine wrote a malformed response: {problem}", status, exe)


def _refused(answer: Dict[str, Any], status: Optional[int], exe: Union[str, bytes, None]) -> RejectedError:
    return RejectedError(f"refused: {answer['sentence']} ({answer['name']})", status, exe,
                         answer["name"], answer["sentence"])


def _file_loop_limit(answer: Dict[str, Any]) -> int:
    """The file's own loop count as a loop limit: acTL num_plays, 0 (for ever) without one."""
    return answer["num_plays"] or 0


def _sample_by_the_engine(view: memoryview, seconds: float, limit: Optional[int], strict: bool,
                          sampler: Union[str, bytes], engine: Optional[Union[str, bytes]],
                          deadline: Optional[float], timeout: Optional[float]) -> Sample:
    """For data the sampler refused: the engine's sample mode of the same request, in the time
    left of the call's. Its picture and frame record as a Sample, or the RejectedError with its
    reason; with `strict`, under the sampler's rules, so only the reason (a file it accepts
    then has none to give). A `limit` of None is the file's loop count, which the engine's
    answer gives: a run at limit 1 stands for it unless the time lies past the first play."""
    def run(at_limit: int) -> tuple:
        try:
            exe = find_engine(engine, sampler)
            _, answer, picture, selection = _engine_check(exe, view, _ENGINE_SAMPLER_RULES if strict else 0,
                                                          deadline, timeout, (seconds, at_limit))
        except SamplerError as e:
            raise RejectedError(f"refused by the sampler (the reason is unknown: {e})", 64, sampler) from None
        if not answer["accepted"]:
            raise _refused(answer, 64, sampler)
        if strict:
            raise RejectedError("refused by the sampler, but its engine accepts the file, so no reason can be given",
                                64, sampler)
        return answer, picture, selection

    answer, picture, selection = run(1 if limit is None else limit)
    used = limit
    if limit is None:
        used = _file_loop_limit(answer)
        if used != 1 and _RECORD.unpack(selection)[1] == 0:   # finished after one play: the count decides
            answer, picture, selection = run(used)
    buffer = bytearray(_HEADER.pack(b"KAG1", answer["width"], answer["height"], answer["frame_count"]))
    buffer += selection
    buffer += picture[3]
    return Sample(buffer, used, limit is None)


def info(data: BytesLike, engine: Optional[Union[str, bytes, os.PathLike]] = None,
         timeout: Optional[float] = None) -> Info:
    """The engine's facts of the APNG `data`: size, loop count and every frame's region, ops
    and span. Every frame is decoded and checked (every PNG pixel format is taken), in one run
    of the engine; `engine` as find_engine takes it. Raises RejectedError (with `reason` and
    `sentence`; `status` None) when the engine refuses the file, SamplerTimeout,
    SamplerNotFound, AbortedError, DamagedSamplerError or ProtocolError."""
    view = _check_data(data)
    engine = _check_engine(engine)
    timeout = _check_timeout(timeout)
    exe = find_engine(engine)
    deadline = None if timeout is None else _time.monotonic() + timeout
    frames, answer = _engine_check(exe, view, 0, deadline, timeout)
    if not answer["accepted"]:
        raise _refused(answer, None, exe)
    return Info(answer["width"], answer["height"], answer["num_plays"], answer["total_duration"], tuple(frames))


def info_file(path: Union[str, bytes, os.PathLike], engine: Optional[Union[str, bytes, os.PathLike]] = None,
              timeout: Optional[float] = None) -> Info:
    """:func:`info` on the bytes of a file, every argument checked before it is opened."""
    path = _check_path("path", path)
    _check_engine(engine)
    _check_timeout(timeout)
    return info(_read_file(path), engine, timeout)


def _read_file(path: Union[str, bytes]) -> bytes:
    with open(path, "rb") as f:
        return f.read(MAX_IMAGE_BYTES + 1)


def _run_sampler(exe: Union[str, bytes], view: memoryview, seconds: float, limit: int,
                 deadline: Optional[float], timeout: Optional[float]) -> Optional[Sample]:
    """One run of the sampler: its Sample at `limit`, None when it refuses the request (exit
    status 64), or the SamplerError its run ended with."""
    request = _request_file(request_parts(view, seconds, limit))
    proc = _start(exe, request, "sampler")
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
            status = _wait_for_exit(proc, deadline)
        except (_Expired, subprocess.TimeoutExpired):
            raise _timed_out(proc, "sampler", timeout, exe) from None

    if status == 64:
        return None
    _raise_for_status("sampler", status, exe)
    if buffer is None or got != len(buffer) - 1:
        raise ProtocolError("the sampler wrote a malformed response", status, exe)
    del buffer[-1]
    result = Sample(buffer, limit)
    if result.selected_frame >= result.frame_count:
        raise ProtocolError("the sampler wrote a malformed response", status, exe)
    return result


def sample(data: BytesLike, time: float, loop_limit: Optional[int] = None,
           executable: Optional[Union[str, bytes, os.PathLike]] = None,
           timeout: Optional[float] = None,
           engine: Optional[Union[str, bytes, os.PathLike]] = None,
           strict: bool = False) -> Sample:
    """The picture of the APNG `data` shown at `time` seconds.

    `data` is bytes-like (at most MAX_IMAGE_BYTES); `time` any finite real number (a negative
    time is the start); `loop_limit` the number of plays before the animation stops: None
    (the default) for the file's own loop count (its acTL num_plays, 0 for ever), or an
    integer from 0 (loops for ever) to 2**32 - 1; `timeout` None or a finite number of
    seconds above 0, for the whole call; `engine` the engine that samples a file the sampler
    refuses (every PNG pixel format, expanded exactly to 8-bit RGBA), tells why it is
    refused and, for a time past the first play, tells the file's loop count, as find_engine
    takes it; `strict` True takes only what the sampler takes (8-bit RGBA without
    interlacing), any other file refused with its reason. A bad argument raises TypeError or
    ValueError (ImageTooLargeError for too much data) before any sampler runs.

    The Sample's `loop_limit` and `loop_from_file` say which loop limit it answers. With the
    file's count, a time in the first play takes one run of the sampler: every loop limit
    gives the same picture and record there. Past it, the engine's check gives the count and
    the sampler runs again at it (unless it is 1).

    Raises RejectedError (status 64, with the engine's `reason` and `sentence`), AbortedError
    (2), DamagedSamplerError (65), SamplerTimeout when `timeout` seconds pass,
    SamplerNotFound, or ProtocolError.
    """
    view = _check_data(data)
    seconds = _check_time(time)
    limit = _check_loop_limit(loop_limit)
    executable = _check_executable(executable)
    timeout = _check_timeout(timeout)
    engine = _check_engine(engine)
    strict = _check_strict(strict)
    exe = find_sampler(executable)
    deadline = None if timeout is None else _time.monotonic() + timeout

    def by_the_sampler(at_limit: int, used: Optional[int]) -> Sample:
        got = _run_sampler(exe, view, seconds, at_limit, deadline, timeout)
        if got is None:   # refused: the engine samples the file, at the file's count when used is None
            got = _sample_by_the_engine(view, seconds, used, strict, exe, engine, deadline, timeout)
        else:
            got.loop_limit = used
        got.loop_from_file = limit is None
        return got

    if limit is not None:
        return by_the_sampler(limit, limit)
    # At limit 1 the sampler answers for every limit while the time lies in the first play
    # (animating); a Sample of the engine's has its answer's count already.
    first = by_the_sampler(1, None)
    if first.animating or first.loop_limit is not None:
        return first
    try:
        counter = find_engine(engine, exe)
    except SamplerNotFound as e:
        raise SamplerNotFound(f"the file's loop count is read by the engine, which cannot be found ({e}); "
                              "give loop_limit", executable=e.executable) from None
    _, answer = _engine_check(counter, view, 0, deadline, timeout)
    if not answer["accepted"]:
        raise ProtocolError(f"the engine refuses a file the sampler accepts ({answer['name']})", 0, exe)
    plays = _file_loop_limit(answer)
    if plays == 1:
        first.loop_limit = 1
        return first
    return by_the_sampler(plays, plays)


def sample_file(path: Union[str, bytes, os.PathLike], time: float, loop_limit: Optional[int] = None,
                executable: Optional[Union[str, bytes, os.PathLike]] = None,
                timeout: Optional[float] = None,
                engine: Optional[Union[str, bytes, os.PathLike]] = None,
                strict: bool = False) -> Sample:
    """:func:`sample` on the bytes of a file. Every argument is checked before the file is
    opened; `path` is a file name (an int, which open() would take for a descriptor, is not)."""
    path = _check_path("path", path)
    _check_time(time)
    _check_loop_limit(loop_limit)
    _check_executable(executable)
    _check_timeout(timeout)
    _check_engine(engine)
    _check_strict(strict)
    return sample(_read_file(path), time, loop_limit, executable, timeout, engine, strict)
