"""The Pillow peer of the whole-process benchmark: opens an APNG and composites every frame
(Pillow applies each frame's blend and disposal as it seeks), then takes the last picture's
RGBA bytes, as the sampler's response carries them. Prints the frame count.
  python3 pillow_composite.py FILE.apng"""
import sys

from PIL import Image

with Image.open(sys.argv[1]) as im:
    frames = getattr(im, "n_frames", 1)
    for i in range(frames):
        im.seek(i)
        im.load()
    pixels = im.convert("RGBA").tobytes()
print(frames, len(pixels))
