"""APNG writing and reading for the benchmark corpus: adaptive row filters, chunk framing,
the frame delays as the sampler turns them into durations, and the sampler's requests (framed
by the Python client's encoder, the one the client sends)."""
import os
import struct
import sys
import zlib

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "clients", "python", "src"))
from apng_sampler._core import request_parts  # noqa: E402

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
SOURCE, OVER = 0, 1


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = np.abs(p - a), np.abs(p - b), np.abs(p - c)
    return np.where((pa <= pb) & (pa <= pc), a, np.where(pb <= pc, b, c))


def filtered_scanlines(rgba):
    """Rows of an (h, w, 4) uint8 image, each with the filter whose output has the smallest sum
    of absolute signed bytes (the usual encoder heuristic)."""
    h, w, _ = rgba.shape
    x = rgba.reshape(h, w * 4).astype(np.int16)
    left = np.zeros_like(x)
    left[:, 4:] = x[:, :-4]
    up = np.zeros_like(x)
    up[1:] = x[:-1]
    upleft = np.zeros_like(x)
    upleft[1:, 4:] = x[:-1, :-4]
    candidates = np.stack([x, x - left, x - up, x - (left + up) // 2, x - _paeth(left, up, upleft)])
    candidates = (candidates & 0xFF).astype(np.uint8)
    cost = np.abs(candidates.view(np.int8).astype(np.int32)).sum(axis=2)
    choice = cost.argmin(axis=0)
    rows = candidates[choice, np.arange(h)]
    return np.concatenate([choice.astype(np.uint8)[:, None], rows], axis=1).tobytes()


def write_apng(path, frames, delay=(1, 10), blends=None, level=6, chunk_size=65536):
    """Full-canvas frames (a list of (h, w, 4) uint8 arrays), dispose NONE, each with its blend
    (SOURCE for all when blends is None), compressed by zlib at `level`."""
    h, w, _ = frames[0].shape
    out = [PNG_SIGNATURE,
           chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)),
           chunk(b"acTL", struct.pack(">II", len(frames), 0))]
    seq = 0
    for i, frame in enumerate(frames):
        blend = SOURCE if blends is None else blends[i]
        out.append(chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, w, h, 0, 0, delay[0], delay[1], 0, blend)))
        seq += 1
        z = zlib.compress(filtered_scanlines(frame), level)
        for start in range(0, len(z), chunk_size):
            part = z[start:start + chunk_size]
            if i == 0:
                out.append(chunk(b"IDAT", part))
            else:
                out.append(chunk(b"fdAT", struct.pack(">I", seq) + part))
                seq += 1
    out.append(chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(b"".join(out))


def describe(png):
    """(width, height, frame durations in seconds) of an APNG, durations as the sampler's
    timeline forms them: num * 1000 / den milliseconds, 100 ms for 10 ms or less."""
    if png[:8] != PNG_SIGNATURE:
        raise ValueError("not a PNG file")
    width, height = struct.unpack(">II", png[16:24])
    durations = []
    pos = 8
    while pos + 12 <= len(png):
        length = struct.unpack(">I", png[pos:pos + 4])[0]
        kind = png[pos + 4:pos + 8]
        if kind == b"IEND":
            break
        if kind == b"fcTL" and length == 26:
            num, den = struct.unpack(">HH", png[pos + 28:pos + 32])
            delay = num * 1000.0 / (den or 100)
            durations.append(delay / 1000.0 if delay > 10.0 else 0.1)
        pos += 12 + length
    return width, height, durations


def last_frame_time(durations):
    """A time in the middle of the last frame of the first play."""
    return sum(durations[:-1]) + durations[-1] / 2


def request(png, time, loop_limit=0):
    return b"".join(request_parts(png, time, loop_limit))


def image_of_request(req):
    length = struct.unpack("<I", req[4:8])[0]
    return req[16:16 + length]
