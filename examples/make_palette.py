#!/usr/bin/env python3
"""Writes examples/palette.apng: a 32x32 animation of 4 frames in a 2-bit palette, a pixel
format the sampler refuses and the companion's engine takes (`apng-sample convert` rewrites
it as the 8-bit RGBA APNG the sampler takes).

Four palette entries: a dark blue background, and a red, a yellow and a half-transparent
green light (tRNS). Each frame is the whole canvas with one lit disc, drawn with SOURCE and
kept (dispose NONE); every frame lasts 250 ms and the animation loops for ever. Compression
is Python's zlib, every row with filter None.
"""
import math
import struct
import zlib

W = H = 32
PALETTE = [(20, 30, 70), (230, 40, 30), (240, 200, 40), (40, 200, 80)]
ALPHA = [255, 255, 255, 128]  # the green light is half transparent


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def fctl(seq, num, den):
    return chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, W, H, 0, 0, num, den, 0, 0))


def rows(lit, centre):
    """2-bit rows: the disc of palette entry `lit` around `centre` on the background (entry 0)."""
    out = bytearray()
    for y in range(H):
        indices = [lit if math.hypot(x - centre[0], y - centre[1]) < 7 else 0 for x in range(W)]
        out.append(0)
        out += bytes((indices[i] << 6) | (indices[i + 1] << 4) | (indices[i + 2] << 2) | indices[i + 3]
                     for i in range(0, W, 4))
    return zlib.compress(bytes(out), 9)


frames = [(1, (16, 8)), (2, (16, 16)), (3, (16, 24)), (2, (16, 16))]
parts = [b"\x89PNG\r\n\x1a\n",
         chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 2, 3, 0, 0, 0)),
         chunk(b"acTL", struct.pack(">II", len(frames), 0)),
         chunk(b"PLTE", bytes(v for colour in PALETTE for v in colour)),
         chunk(b"tRNS", bytes(ALPHA))]
seq = 0
for i, (lit, centre) in enumerate(frames):
    parts.append(fctl(seq, 1, 4))
    data = rows(lit, centre)
    if i == 0:
        parts.append(chunk(b"IDAT", data))
        seq += 1
    else:
        parts.append(chunk(b"fdAT", struct.pack(">I", seq + 1) + data))
        seq += 2
parts.append(chunk(b"IEND", b""))
with open(__file__.replace("make_palette.py", "palette.apng"), "wb") as f:
    f.write(b"".join(parts))
