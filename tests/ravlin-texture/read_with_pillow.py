"""Opens an image file with Pillow and reports what Pillow sees.

Usage: read_with_pillow.py IMAGE OUT

Prints "format", "mode" and "size" lines and one "info KEY VALUE" line per
entry of the image's info (byte values are written to OUT.KEY and printed as
their length), and writes the decoded pixels (Image.tobytes) to OUT.
"""
import sys

from PIL import Image

path, out = sys.argv[1], sys.argv[2]
with Image.open(path) as image:
    image.load()
    print("format", image.format)
    print("mode", image.mode)
    print("size", image.size[0], image.size[1])
    for key in sorted(image.info):
        value = image.info[key]
        if isinstance(value, bytes):
            with open(out + "." + key, "wb") as f:
                f.write(value)
            print("info", key, len(value))
        else:
            print("info", key, value)
    with open(out, "wb") as f:
        f.write(image.tobytes())
