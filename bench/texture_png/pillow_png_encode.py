"""Times Pillow's PNG encoder on raw RGBA pixels.

Usage: pillow_png_encode.py RAW WIDTH HEIGHT OUT

Reads WIDTH x HEIGHT RGBA pixels from RAW, saves them as OUT with Pillow at
compress_level=1 (zlib's fastest level, the one our writer uses) and prints
the seconds the save took, reading excluded.
"""
import sys
import time

from PIL import Image

raw, width, height, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
with open(raw, "rb") as f:
    image = Image.frombytes("RGBA", (width, height), f.read())
start = time.perf_counter()
image.save(out, format="PNG", compress_level=1)
print(time.perf_counter() - start)
