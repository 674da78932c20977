#!/usr/bin/python3
"""Writes the whole-process benchmark corpus into a folder (never into the source tree):

  make_corpus.py OUT_DIR [--quick] [--worst-case EXE]

OUT_DIR/files/NAME.apng    the animation, for every program compared
OUT_DIR/requests/NAME.req  the sampler's request for it, at a time inside the last frame
OUT_DIR/manifest.tsv       one line a file: name, class, maker, width, height, frames, bytes, what

Files come from real encoders (ffmpeg's APNG muxer, Pillow's APNG writer, apngasm) and from
code (photo-like, flat colour, gradients, sprites with partial alpha blended OVER on every
pixel), at 2048 x 2048 x 4 frames, 512 x 512 x 60, 128 x 128 x 300 and 1 x 1. With
--worst-case, that program's adversarial requests are added (class "worst", sampler only).
--quick makes a tiny corpus of every kind, to check the scripts.
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import apng_file  # noqa: E402
import pictures  # noqa: E402

IMAGE_LIMIT = 16777216  # the largest image a request may carry

PICTURES = {
    "photo": lambda w, h, n: pictures.photo(w, h, n),
    "flat": pictures.flat,
    "gradient": pictures.gradient,
    "sprites": lambda w, h, n: pictures.sprites(w, h, n),
}


def code_file(path, kind, w, h, n):
    frames = PICTURES[kind](w, h, n)
    blends = [apng_file.OVER if kind == "sprites" and i > 0 else apng_file.SOURCE for i in range(n)]
    apng_file.write_apng(path, frames, blends=blends)


def ffmpeg_lavfi(path, source, w, h, n, rate):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", f"{source}=size={w}x{h}:rate={rate}",
                    "-frames:v", str(n), "-pix_fmt", "rgba", "-pred", "mixed", "-plays", "0", "-f", "apng", path],
                   check=True)


def ffmpeg_frames(path, kind, w, h, n, rate=10):
    """ffmpeg's APNG muxer encoding frames made by code, fed as raw RGBA."""
    raw = b"".join(f.tobytes() for f in PICTURES[kind](w, h, n))
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgba", "-s", f"{w}x{h}", "-r", str(rate),
                    "-i", "-", "-pix_fmt", "rgba", "-pred", "mixed", "-plays", "0", "-f", "apng", path],
                   input=raw, check=True)


def pillow_file(path, kind, w, h, n):
    """Pillow's APNG writer; sprite frames are written with OVER after the first."""
    frames = [Image.fromarray(f, "RGBA") for f in PICTURES[kind](w, h, n)]
    blend = [0] + [1] * (n - 1) if kind == "sprites" else 0
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=100, loop=0, disposal=0, blend=blend)


def apngasm_file(path, kind, w, h, n):
    """apngasm from one PNG a frame, colour type kept (RGBA), zlib compression."""
    with tempfile.TemporaryDirectory() as tmp:
        for i, f in enumerate(PICTURES[kind](w, h, n)):
            Image.fromarray(f, "RGBA").save(os.path.join(tmp, f"frame{i:04d}.png"))
        subprocess.run(["apngasm", path, os.path.join(tmp, "frame0000.png"), "1", "10", "-kc", "-z0"],
                       check=True, stdout=subprocess.DEVNULL)


def plan(quick):
    """(name, class, maker, what, function, arguments) for every file of the corpus."""
    big, mid, small = ((64, 4), (32, 10), (16, 20)) if quick else ((2048, 4), (512, 60), (128, 300))
    items = []

    def add(cls, maker, kind, size, make, *extra):
        (side, n) = size
        name = f"{maker}-{kind}-{side}x{side}x{n}"
        items.append((name, cls, maker, kind, make, (side, side, n) + extra))

    for kind in ("photo", "flat", "gradient", "sprites"):
        add("2048x2048x4", "code", kind, big, code_file)
        add("512x512x60", "code", kind, mid, code_file)
    for kind in ("photo", "gradient", "sprites"):
        add("128x128x300", "code", kind, small, code_file)
    add("1x1", "code", "flat", (1, 1), code_file)
    add("1x1", "code", "sprites", (1, 2), code_file)
    add("2048x2048x4", "ffmpeg", "photo", big, ffmpeg_frames)
    add("2048x2048x4", "ffmpeg", "mandelbrot", big, ffmpeg_lavfi, 10)
    add("512x512x60", "ffmpeg", "testsrc2", mid, ffmpeg_lavfi, 30)
    add("128x128x300", "ffmpeg", "testsrc2", small, ffmpeg_lavfi, 30)
    add("2048x2048x4", "pillow", "photo", big, pillow_file)
    add("512x512x60", "pillow", "sprites", mid, pillow_file)
    add("128x128x300", "pillow", "gradient", small, pillow_file)
    add("512x512x60", "apngasm", "sprites", mid, apngasm_file)
    add("128x128x300", "apngasm", "photo", small, apngasm_file)
    return items


def make_one(out, item):
    name, cls, maker, kind, make, args = item
    path = os.path.join(out, "files", name + ".apng")
    make(path, kind, *args)
    png = open(path, "rb").read()
    width, height, durations = apng_file.describe(png)
    if len(png) > IMAGE_LIMIT:
        raise SystemExit(f"{name}: {len(png)} bytes, more than a request may carry")
    with open(os.path.join(out, "requests", name + ".req"), "wb") as f:
        f.write(apng_file.request(png, apng_file.last_frame_time(durations)))
    return [name, cls, maker, str(width), str(height), str(len(durations)), str(len(png)), kind]


def add_worst_cases(out, exe):
    folder = os.path.join(out, "worst")
    os.makedirs(folder, exist_ok=True)
    subprocess.run([exe, "write", folder], check=True)
    rows = []
    for line in open(os.path.join(folder, "index.tsv")):
        slug, what = line.rstrip("\n").split("\t")
        req_path = os.path.join(folder, slug + ".req")
        shutil.move(req_path, os.path.join(out, "requests", "worst-" + slug + ".req"))
        png = apng_file.image_of_request(open(os.path.join(out, "requests", "worst-" + slug + ".req"), "rb").read())
        width, height, durations = apng_file.describe(png)
        rows.append(["worst-" + slug, "worst", "code", str(width), str(height), str(len(durations)), str(len(png)), what])
    shutil.rmtree(folder)
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--worst-case", metavar="EXE")
    parser.add_argument("--jobs", type=int, default=4)
    a = parser.parse_args()
    for sub in ("files", "requests"):
        shutil.rmtree(os.path.join(a.out, sub), ignore_errors=True)
        os.makedirs(os.path.join(a.out, sub))
    items = plan(a.quick)
    with concurrent.futures.ProcessPoolExecutor(max_workers=a.jobs) as pool:
        rows = list(pool.map(make_one, [a.out] * len(items), items))
    if a.worst_case:
        rows += add_worst_cases(a.out, a.worst_case)
    with open(os.path.join(a.out, "manifest.tsv"), "w") as f:
        f.write("name\tclass\tmaker\twidth\theight\tframes\tbytes\twhat\n")
        for row in rows:
            f.write("\t".join(row) + "\n")
    print(f"{len(rows)} files in {a.out}")


if __name__ == "__main__":
    np.seterr(all="ignore")
    main()
