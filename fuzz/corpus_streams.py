#!/usr/bin/env python3
"""Writes fuzz_inflate inputs from the frame streams of APNG files (the benchmark corpus's)
and of sampler requests (the tests' and the seed corpora's).

  python3 fuzz/corpus_streams.py [--all] OUT_DIR FILE_OR_FOLDER...

A file is an APNG, or a request (magic KAT1), whose image is read; a folder stands for every
file in it. --all takes every frame's stream, not only the first four and every 37th.

Each input is what fuzz_inflate reads: the expected size as 3 big-endian bytes, then one frame's
zlib stream. Only streams that zlib inflates, of at most MAX_STREAM bytes (under the smoke run's
-max_len of 100000) and with output under 1 MiB (the harness takes the size modulo 2^20), are
written; from a file of many frames, its first four and every 37th after them. Real encoders'
streams (long dynamic blocks, codes of few symbols, pair roots, every match kind) reach far more
of the decoder from the first run than the committed seeds alone. Write OUT_DIR outside the
source tree: the inputs are large, and the benchmark corpus makes them again.
"""
import os
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
from stream_symbols import frame_streams  # noqa: E402

MAX_STREAM = 99000
MAX_OUTPUT = 1 << 20


def inputs(args):
    for arg in args:
        if os.path.isdir(arg):
            for name in sorted(os.listdir(arg)):
                yield os.path.join(arg, name)
        else:
            yield arg


def image_of(data):
    """The PNG bytes of an APNG file or of a request; None for anything else."""
    if data[:4] == b"KAT1" and len(data) >= 16:
        length = int.from_bytes(data[4:8], "little")
        data = data[16:16 + length]
    return data if data[:8] == b"\x89PNG\r\n\x1a\n" else None


def main():
    args = sys.argv[1:]
    every = "--all" in args
    args = [a for a in args if a != "--all"]
    if len(args) < 2:
        sys.exit(__doc__.strip().split("\n\n")[1])
    out = args[0]
    os.makedirs(out, exist_ok=True)
    written = 0
    for path in inputs(args[1:]):
        with open(path, "rb") as f:
            png = image_of(f.read())
        if png is None:
            continue
        for i, stream in enumerate(frame_streams(png)):
            if not every and i > 3 and i % 37 != 0:
                continue
            if len(stream) > MAX_STREAM:
                continue
            try:
                size = len(zlib.decompress(stream))
            except zlib.error:
                continue
            if size >= MAX_OUTPUT:
                continue
            name = f"{os.path.basename(path)}-{i}"
            with open(os.path.join(out, name), "wb") as f:
                f.write(size.to_bytes(3, "big") + stream)
            written += 1
    print(f"{written} inputs in {out}")


if __name__ == "__main__":
    main()
