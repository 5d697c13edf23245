#!/usr/bin/python3
"""Decodes an Ogg Vorbis file with the system's libvorbisfile (through
ctypes) into 16-bit little-endian interleaved samples, in the stream's own
channel order.

Each float sample v that ov_read_float gives becomes an integer by the rule
the program's decoder follows: NaN is 0; v x 32768 above 32767 is 32767,
below -32768 is -32768; any other value is truncated toward zero.

usage: vorbis_decode.py INPUT.ogg OUTPUT.raw
Prints "<channels> <rate> <frames>"; exit code 0, or 1 with "error: ...".
"""

import array
import ctypes
import ctypes.util
import math
import sys


class VorbisInfo(ctypes.Structure):
    _fields_ = [("version", ctypes.c_int), ("channels", ctypes.c_int), ("rate", ctypes.c_long)]


def load_vorbisfile():
    name = ctypes.util.find_library("vorbisfile") or "libvorbisfile.so.3"
    library = ctypes.CDLL(name)
    library.ov_fopen.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
    library.ov_fopen.restype = ctypes.c_int
    library.ov_info.argtypes = [ctypes.c_void_p, ctypes.c_int]
    library.ov_info.restype = ctypes.POINTER(VorbisInfo)
    library.ov_read_float.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.POINTER(ctypes.POINTER(ctypes.c_float))),
                                      ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
    library.ov_read_float.restype = ctypes.c_long
    library.ov_clear.argtypes = [ctypes.c_void_p]
    library.ov_clear.restype = ctypes.c_int
    return library


def to_i16(v):
    if math.isnan(v):
        return 0
    scaled = v * 32768.0  # exact: a power of two
    if scaled > 32767.0:
        return 32767
    if scaled < -32768.0:
        return -32768
    return int(scaled)  # toward zero


def main():
    if len(sys.argv) != 3:
        print("usage: vorbis_decode.py INPUT.ogg OUTPUT.raw", file=sys.stderr)
        return 2
    library = load_vorbisfile()
    state = ctypes.create_string_buffer(16384)  # larger than OggVorbis_File
    if library.ov_fopen(sys.argv[1].encode(), state) != 0:
        print("error: ov_fopen failed")
        return 1
    info = library.ov_info(state, -1).contents
    channels, rate = info.channels, info.rate
    samples = array.array("h")
    frames = 0
    pcm = ctypes.POINTER(ctypes.POINTER(ctypes.c_float))()
    link = ctypes.c_int(0)
    while True:
        count = library.ov_read_float(state, ctypes.byref(pcm), 4096, ctypes.byref(link))
        if count == 0:
            break
        if count < 0:
            print("error: ov_read_float returned %d" % count)
            library.ov_clear(state)
            return 1
        columns = [pcm[c][:count] for c in range(channels)]
        for i in range(count):
            for c in range(channels):
                samples.append(to_i16(columns[c][i]))
        frames += count
    library.ov_clear(state)
    if sys.byteorder != "little":
        samples.byteswap()
    with open(sys.argv[2], "wb") as out:
        out.write(samples.tobytes())
    print(channels, rate, frames)
    return 0


if __name__ == "__main__":
    sys.exit(main())
