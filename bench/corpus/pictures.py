"""Frame contents made by code for the benchmark corpus, deterministic for a given seed. Each
function returns a list of (h, w, 4) uint8 RGBA frames."""
import numpy as np
from PIL import Image


def _smooth_field(rng, w, h, cell):
    """A smooth random RGB field: a coarse random grid scaled up bicubically."""
    coarse = rng.integers(0, 256, size=(h // cell + 2, w // cell + 2, 3), dtype=np.uint8)
    big = Image.fromarray(coarse, "RGB").resize(((w // cell + 2) * cell, (h // cell + 2) * cell), Image.BICUBIC)
    return np.asarray(big, dtype=np.float32)


def photo(w, h, n, seed=1, grain=0.08):
    """Photo-like frames: smooth shapes that drift from frame to frame, with film-grain steps of
    one level in a fraction `grain` of the samples, opaque. A 2048 x 2048 frame takes about
    4 MB of zlib data, so four of them come close to the 16 MiB input limit."""
    rng = np.random.default_rng(seed)
    # Shapes about 85 pixels across, smaller on small canvases: about one byte of zlib data a
    # pixel at 512 x 512 and above, so that 60 such frames still fit in a request.
    field = np.round(_smooth_field(rng, w + 8 * n, h + 8 * n, max(8, min(85, min(w, h) // 6))))
    frames = []
    for i in range(n):
        base = field[4 * i:4 * i + h, 8 * i:8 * i + w]
        steps = rng.choice(np.array([-1.0, 0.0, 1.0], np.float32), size=base.shape,
                           p=[grain / 2, 1 - grain, grain / 2])
        rgb = np.clip(base + steps, 0, 255).astype(np.uint8)
        frames.append(np.dstack([rgb, np.full((h, w), 255, np.uint8)]))
    return frames


def flat(w, h, n):
    """Each frame one opaque colour."""
    return [np.broadcast_to(np.array([(37 * i) % 256, (91 * i + 40) % 256, (13 * i + 200) % 256, 255],
                                     np.uint8), (h, w, 4)).copy() for i in range(n)]


def gradient(w, h, n):
    """Opaque linear ramps in three directions, shifted in each frame."""
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    frames = []
    for i in range(n):
        r = x * 255.0 / max(1, w - 1)
        g = y * 255.0 / max(1, h - 1)
        b = ((x + y) * 255.0 / max(1, w + h - 2) + 8 * i) % 256
        frames.append(np.dstack([r, g, b, np.full((h, w), 255.0)]).astype(np.uint8))
    return frames


def sprites(w, h, n, seed=2):
    """Frame 0: a half-transparent background. Every later frame covers the whole canvas and has
    partial alpha (between 16 and 230) in every pixel: soft discs over a faint veil, meant to be
    blended OVER what is below, so that every pixel of every frame takes the full blend."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    background = np.dstack([x * 255.0 / max(1, w - 1), y * 255.0 / max(1, h - 1),
                            np.full((h, w), 128.0), 96.0 + 64.0 * x / max(1, w - 1)])
    frames = [background.astype(np.uint8)]
    discs = [(rng.uniform(0, w), rng.uniform(0, h), rng.uniform(0.05, 0.25) * max(w, h),
              rng.uniform(-3, 3), rng.uniform(-3, 3), rng.integers(0, 256, 3)) for _ in range(6)]
    for i in range(1, n):
        rgb = np.zeros((h, w, 3), np.float32) + np.array([200.0, 180.0, 160.0], np.float32)
        alpha = np.full((h, w), 16.0, np.float32)
        for cx, cy, radius, vx, vy, colour in discs:
            d = np.hypot(x - (cx + vx * i * w / 128.0) % w, y - (cy + vy * i * h / 128.0) % h)
            a = np.clip(1.0 - d / radius, 0.0, 1.0) * 214.0
            rgb = np.where((a > alpha)[..., None], colour.astype(np.float32), rgb)
            alpha = np.maximum(alpha, a)
        frames.append(np.dstack([rgb, np.clip(alpha, 16, 230)]).astype(np.uint8))
    return frames
