"""Builds small PNG and APNG files and sampler requests for the Python tests of the
companion and the client, and runs the sampler and its engine directly as the oracles they
are held to. Requests are framed by the client's encoder (clients/python/src), the one the
client sends; the files are written here, so that they can break any rule."""

import hashlib
import os
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "clients", "python", "src"))
from apng_sampler._core import engine_request_parts, request_parts  # noqa: E402

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunk(kind: bytes, data: bytes) -> bytes:
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def _ihdr(width, height):
    return chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))


def _idat_payload(width, height, rgba: bytes) -> bytes:
    stride = 4 * width
    raw = b"".join(b"\x00" + rgba[y * stride:(y + 1) * stride] for y in range(height))
    return zlib.compress(raw, 6)


def frame_pixels(width, height, index):
    """A distinct picture per index: a colour ramp with a moving opaque square."""
    out = bytearray()
    for y in range(height):
        for x in range(width):
            inside = abs(x - (index * 3) % width) < 3 and abs(y - height // 2) < 3
            out += bytes((255, 255, 255, 255)) if inside else bytes(((x * 7 + index * 40) % 256, (y * 5) % 256, (index * 30) % 256, 128 + (x % 2) * 127))
    return bytes(out)


def apng(width, height, delays, num_plays=0):
    """An APNG whose frames are full-canvas pictures with the given (delay_num, delay_den)."""
    out = PNG_SIGNATURE + _ihdr(width, height) + chunk(b"acTL", struct.pack(">II", len(delays), num_plays))
    seq = 0
    for i, (num, den) in enumerate(delays):
        out += chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, width, height, 0, 0, num, den, 0, 0))
        seq += 1
        payload = _idat_payload(width, height, frame_pixels(width, height, i))
        if i == 0:
            out += chunk(b"IDAT", payload)
        else:
            out += chunk(b"fdAT", struct.pack(">I", seq) + payload)
            seq += 1
    return out + chunk(b"IEND", b"")


def large_apng(width, height, frame_count, delay=(1, 10)):
    """Full-canvas frames of horizontal stripes, built row by row (fast at 2048 x 2048)."""
    out = PNG_SIGNATURE + _ihdr(width, height) + chunk(b"acTL", struct.pack(">II", frame_count, 0))
    for i in range(frame_count):
        rows = b"".join(b"\x00" + bytes((y % 256, (i * 100) % 256, 7, 255)) * width for y in range(height))
        # Sequence numbers: fcTL 0, then fcTL and fdAT pairs 1 and 2, 3 and 4, ...
        out += chunk(b"fcTL", struct.pack(">IIIIIHHBB", max(0, 2 * i - 1), width, height, 0, 0, delay[0], delay[1], 0, 0))
        data = zlib.compress(rows, 1)
        out += chunk(b"IDAT", data) if i == 0 else chunk(b"fdAT", struct.pack(">I", 2 * i) + data)
    return out + chunk(b"IEND", b"")


def still_png(width=4, height=3):
    return PNG_SIGNATURE + _ihdr(width, height) + chunk(b"IDAT", _idat_payload(width, height, frame_pixels(width, height, 0))) + chunk(b"IEND", b"")


def request(image: bytes, time: float, loop_limit=0) -> bytes:
    return b"".join(request_parts(image, time, loop_limit))


def header_announcing(header: bytes, length: int) -> bytes:
    """A request's header (the sampler's or the engine's) announcing `length` bytes of image."""
    return header[:4] + struct.pack("<I", length) + header[8:]


class Response:
    def __init__(self, raw: bytes):
        assert raw[:4] == b"KAG1"
        self.width, self.height, self.frame_count, self.selected_frame, self.animating = struct.unpack_from("<IIIII", raw, 4)
        (self.next_change_time,) = struct.unpack_from("<d", raw, 24)
        self.pixels = raw[32:]
        assert len(self.pixels) == 4 * self.width * self.height


def export_seed(req: bytes):
    """With APNG_SEED_DIR set, the request joins the fuzz seeds (scripts/fuzz-seeds.sh), as
    the C++ tests' requests do (tests/support/seed_export.h)."""
    root = os.environ.get("APNG_SEED_DIR")
    if not root or len(req) > 1 << 20:
        return
    folder = os.path.join(root, "request")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "py-" + hashlib.sha256(req).hexdigest()[:16])
    if not os.path.exists(path):
        with open(path, "wb") as f:
            f.write(req)


def run_sampler(sampler: str, image: bytes, time: float, loop_limit=0):
    """(exit status, Response or None) of one direct run of the sampler."""
    req = request(image, time, loop_limit)
    export_seed(req)
    done = subprocess.run([sampler], input=req, capture_output=True, timeout=30)
    return done.returncode, (Response(done.stdout) if done.returncode == 0 else None)


def expected_end_times(delays):
    """Frame end times by the timeline rules, computed independently: a zero denominator is
    100, a delay of 10 ms or less shows for 100 ms, the delay is formed in milliseconds."""
    ends, total = [], 0.0
    for num, den in delays:
        delay_ms = (float(num) * 1000.0) / float(den or 100)
        total += 1.0 / 10.0 if not delay_ms > 10.0 else delay_ms / 1000.0
        ends.append(total)
    return ends


# --- the companion's engine -------------------------------------------------------------------

ENGINE_CHECK, ENGINE_FRAMES = 1, 2


ENGINE_SAMPLER_RULES = 1  # the flag: 8-bit RGBA without interlacing alone, as the sampler


def engine_request(image: bytes, mode=ENGINE_CHECK, announced=None, flags=0) -> bytes:
    """The engine's request; with `announced`, a header alone announcing that many bytes."""
    parts = engine_request_parts(image, mode, flags)
    return b"".join(parts) if announced is None else header_announcing(parts[0], announced)


def engine_records(raw: bytes):
    """The response's records as (kind, payload), kind a 4-letter str."""
    records, at = [], 0
    while at < len(raw):
        kind, length = struct.unpack_from("<4sI", raw, at)
        records.append((kind.decode("latin-1"), raw[at + 8:at + 8 + length]))
        at += 8 + length
    return records


class EngineResponse:
    """The engine's records: frames (dicts of the FRM1 fields), pictures (index -> RGBA bytes)
    and answer (a dict of the ANS1 fields, with name and sentence)."""
    FRAME_FIELDS = ("index", "x", "y", "width", "height", "dispose_op", "blend_op", "delay_num", "delay_den")

    def __init__(self, raw: bytes):
        self.frames, self.pictures, self.answer = [], {}, None
        for kind, payload in engine_records(raw):
            assert self.answer is None, "a record after the answer"
            if kind == "FRM1":
                values = struct.unpack_from("<10I2d", payload)
                frame = dict(zip(self.FRAME_FIELDS, values[:9]))
                frame["start"], frame["end"] = values[10], values[11]
                self.frames.append(frame)
            elif kind == "PIX1":
                index, width, height, _ = struct.unpack_from("<4I", payload)
                self.pictures[index] = payload[16:]
            elif kind == "ANS1":
                f = struct.unpack_from("<12Id2I", payload)
                name_length, sentence_length = f[11], f[13]
                self.answer = {
                    "accepted": f[0] == 0, "reason_code": f[1], "width": f[2], "height": f[3],
                    "frame_count": f[4], "num_plays": None if f[5] == 0xFFFFFFFF else f[5],
                    "total_duration": f[12],
                    "name": payload[64:64 + name_length].decode(),
                    "sentence": payload[64 + name_length:64 + name_length + sentence_length].decode(),
                }
            else:
                raise AssertionError(f"a record of kind {kind!r}")
        assert self.answer is not None, "no answer record"


def run_engine(engine: str, image: bytes, mode=ENGINE_CHECK, announced=None, flags=0):
    """(exit status, EngineResponse or None) of one direct run of the engine."""
    done = subprocess.run([engine], input=engine_request(image, mode, announced, flags), capture_output=True, timeout=60)
    return done.returncode, (EngineResponse(done.stdout) if done.returncode == 0 else None)
