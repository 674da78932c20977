#!/usr/bin/env python3
"""Writes fuzz_inflate inputs from the frame streams of APNG files (the benchmark corpus's).

  python3 fuzz/corpus_streams.py OUT_DIR FILE.apng...

Each input is what fuzz_inflate reads: the expected size as 3 big-endian bytes, then one frame's
zlib stream. Only streams that zlib inflates, of at most MAX_STREAM bytes (under the long runs'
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


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__.strip().split("\n\n")[1])
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    written = 0
    for path in sys.argv[2:]:
        with open(path, "rb") as f:
            png = f.read()
        for i, stream in enumerate(frame_streams(png)):
            if i > 3 and i % 37 != 0:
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
