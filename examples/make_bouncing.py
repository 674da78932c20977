#!/usr/bin/env python3
"""Writes examples/bouncing.apng: a 48x48 animation of 8 frames.

Frame 0 is an opaque gradient drawn with SOURCE and kept (dispose NONE). Frames 1 to 7 are a
16x16 ball with soft, half-transparent edges, drawn with OVER and disposed with PREVIOUS, so
the gradient shows again behind each new position. Every frame lasts 100 ms except the last
(250 ms). Compression is Python's zlib; rows use the Paeth and Sub filters.
"""
import math
import struct
import zlib

W = H = 48
BALL = 16


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def filtered(width, rows, filter_type):
    out = bytearray()
    prev = bytes(4 * width)
    for row in rows:
        out.append(filter_type)
        for i, x in enumerate(row):
            a = row[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if filter_type == 1:
                p = a
            else:  # Paeth
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            out.append((x - p) & 0xFF)
        prev = row
    return zlib.compress(bytes(out), 9)


def fctl(seq, w, h, x, y, num, den, dispose, blend):
    return chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, w, h, x, y, num, den, dispose, blend))


gradient = [bytes(v for x in range(W) for v in (x * 5, y * 5, 160, 255)) for y in range(H)]
ball = []
for y in range(BALL):
    row = bytearray()
    for x in range(BALL):
        d = math.hypot(x - 7.5, y - 7.5)
        alpha = 255 if d < 6 else (128 if d < 7.5 else 0)
        row += bytes((250, 200 - 10 * y, 40, alpha))
    ball.append(bytes(row))

positions = [(2, 2), (10, 12), (18, 24), (26, 32), (32, 22), (30, 10), (20, 4)]
parts = [b"\x89PNG\r\n\x1a\n",
         chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0)),
         chunk(b"acTL", struct.pack(">II", 1 + len(positions), 0)),
         fctl(0, W, H, 0, 0, 1, 10, 0, 0),
         chunk(b"IDAT", filtered(W, gradient, 4))]
seq = 1
for i, (x, y) in enumerate(positions):
    last = i == len(positions) - 1
    parts.append(fctl(seq, BALL, BALL, x, y, 250 if last else 100, 1000, 2, 1))
    parts.append(chunk(b"fdAT", struct.pack(">I", seq + 1) + filtered(BALL, ball, 1)))
    seq += 2
parts.append(chunk(b"IEND", b""))
with open(__file__.replace("make_bouncing.py", "bouncing.apng"), "wb") as f:
    f.write(b"".join(parts))
