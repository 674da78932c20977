"""The query arguments of the service's endpoints, checked before anything is read or run,
and turned into the companion's command line. Each value is handed over as --option=VALUE,
one argument, so that no value can be taken for an option. The companion checks the values
once more (a time's grammar is its own: 1.5, 1500ms, 01:30.5); its refusal of one is also a
400 that names the argument."""

from __future__ import annotations

import re
from typing import List, Mapping, Optional

from ._serve_runs import bad_argument

_MAX_LOOP = 0xFFFFFFFF
_MAX_SIDE = 65535
_MAX_SHEET_CELLS = 64
_SHEET_CELL_SIDES = (16, 1024)
_DEFAULT_SHEET_CELL = "160x160"
_TIME = re.compile(r"[0-9A-Za-z.:+-]{1,64}")
_SIZE = re.compile(r"([0-9]{1,5})x([0-9]{1,5})")
_TAKES = {"sample": ("time", "frame", "loop", "fit"), "info": ("loop",),
          "sheet": ("count", "columns", "cell", "labels")}


def _single(query: Mapping[str, str], endpoint: str) -> dict:
    """Every argument once, and only those the endpoint takes."""
    takes = _TAKES[endpoint]
    values = {}
    for name in query.keys():
        if name not in takes:
            raise bad_argument(name, f"unknown argument {name!r}: /v1/{endpoint} takes {', '.join(takes)}")
        got = query.getall(name) if hasattr(query, "getall") else [query[name]]
        if len(got) != 1:
            raise bad_argument(name, f"{name} is given {len(got)} times")
        values[name] = got[0]
    return values


def _whole(name: str, value: Optional[str], low: int, high: int) -> Optional[int]:
    if value is None:
        return None
    if not (value.isascii() and value.isdigit() and len(value) <= 10) or not low <= int(value) <= high:
        raise bad_argument(name, f"{name} must be a whole number from {low} to {high}, got {value[:40]!r}")
    return int(value)


def _size(name: str, value: str, low: int, high: int) -> str:
    m = _SIZE.fullmatch(value)
    if not m or not all(low <= int(side) <= high for side in m.groups()):
        raise bad_argument(name, f"{name} must be a size WxH in whole pixels, each from {low} to {high} "
                                 f"(e.g. 320x240), got {value[:40]!r}")
    return f"{int(m[1])}x{int(m[2])}"


def sample_command(query: Mapping[str, str]) -> List[str]:
    """The companion's sample command: the picture at `time` (default 0) or of `frame`, at
    `loop` plays (default: the file's count), fitted in `fit`."""
    a = _single(query, "sample")
    if "frame" in a and ("time" in a or "loop" in a):
        other = "time" if "time" in a else "loop"
        raise bad_argument("frame", f"frame is not taken with {other}: a frame is shown as it is in the first play")
    command = ["sample", "-", "-o", "-", "--json"]
    if "frame" in a:
        command.append(f"--frame={_whole('frame', a['frame'], 0, _MAX_LOOP)}")
    else:
        time = a.get("time", "0")
        if not _TIME.fullmatch(time):
            raise bad_argument("time", f"time: {time[:40]!r} is not a time in seconds "
                                       "(seconds such as 1.5, 1.5s, 1500ms, 01:30.5 or 00:01:30.5)")
        command.append(f"--time={time}")
    loop = _whole("loop", a.get("loop"), 0, _MAX_LOOP)
    if loop is not None:
        command.append(f"--loop={loop}")
    if "fit" in a:
        command.append(f"--fit={_size('fit', a['fit'], 1, _MAX_SIDE)}")
    return command


def info_command(query: Mapping[str, str]) -> List[str]:
    """The companion's info --json, at `loop` plays (default: the file's count)."""
    a = _single(query, "info")
    command = ["info", "-", "--json"]
    loop = _whole("loop", a.get("loop"), 0, _MAX_LOOP)
    if loop is not None:
        command.append(f"--loop={loop}")
    return command


def sheet_command(query: Mapping[str, str]) -> List[str]:
    """The companion's contact sheet: `count` cells (default 12) of `cell` pixels (default
    160x160), `columns` a row (default 4, at most the count), with `labels` (0 or 1) their
    time and frame under them. The cells' size is always given, which bounds the sheet."""
    a = _single(query, "sheet")
    count = _whole("count", a.get("count"), 1, _MAX_SHEET_CELLS)
    count = 12 if count is None else count
    columns = _whole("columns", a.get("columns"), 1, _MAX_SHEET_CELLS)
    columns = min(4, count) if columns is None else columns
    if columns > count:
        raise bad_argument("columns", f"columns must be at most the count ({count}), got {columns}")
    cell = _size("cell", a.get("cell", _DEFAULT_SHEET_CELL), *_SHEET_CELL_SIDES)
    labels = a.get("labels", "0")
    if labels not in ("0", "1"):
        raise bad_argument("labels", f"labels must be 0 or 1, got {labels[:40]!r}")
    command = ["sheet", "-", "-o", "-", f"--count={count}", f"--columns={columns}", f"--cell={cell}"]
    return command + (["--labels"] if labels == "1" else [])
