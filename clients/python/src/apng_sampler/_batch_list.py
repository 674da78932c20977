"""A batch list as apng-sample batch reads it, enough to split it into tasks: which lines are
samples (blank lines and lines starting with # are not) and each sample's file name. The
fields' values (times, loop limits, frame numbers) are checked by the companion itself."""

from __future__ import annotations

from dataclasses import dataclass
from typing import List, Optional, Sequence


@dataclass(frozen=True)
class ListLine:
    number: int                   # 1-based, counting every line of the list
    text: bytes                   # without the newline and a trailing carriage return
    fields: Optional[List[bytes]]  # a sample's fields; None for a blank or comment line


def _fields(text: bytes) -> List[bytes]:
    # Tabs separate the fields when the line has one (so names may hold spaces), else runs of
    # spaces and other white space, as the companion splits them.
    if b"\t" in text:
        fields = text.split(b"\t")
        # getline drops an empty field after a final tab.
        return fields[:-1] if fields and fields[-1] == b"" else fields
    return text.split()


def read_lines(data: bytes) -> List[ListLine]:
    """Every line of the list `data`, numbered as the companion numbers them."""
    lines = data.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()  # the newline that ends the last line starts no line of its own
    out = []
    for number, text in enumerate(lines, 1):
        if text.endswith(b"\r"):
            text = text[:-1]
        blank = text.strip(b" \t") == b"" or text.startswith(b"#")
        out.append(ListLine(number, text, None if blank else _fields(text)))
    return out


def samples(lines: Sequence[ListLine]) -> List[ListLine]:
    """The sample lines, in list order: sample i is the i-th of them."""
    return [line for line in lines if line.fields is not None]


# A sample line that stands in for another task's samples: it keeps the indexes and line
# numbers of the samples that follow, and the companion runs no sample of another shard.
_PLACEHOLDER = b"-"


def task_list(lines: Sequence[ListLine], shard: int, shards: int, replaced: dict) -> bytes:
    """The list one task gives the companion for `--shard shard/shards`: its own sample lines
    as they are (or as `replaced`, by sample index, says), every other sample line a
    placeholder and every other line empty, so that indexes and line numbers stay those of
    the whole list while the list stays small."""
    out = []
    index = 0
    for line in lines:
        if line.fields is None:
            out.append(b"")
            continue
        if index % shards == shard:
            out.append(replaced.get(index, line.text))
        else:
            out.append(_PLACEHOLDER)
        index += 1
    return b"".join(text + b"\n" for text in out)
