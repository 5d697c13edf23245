#!/usr/bin/env python3
"""Writes srgb_iec61966_2_1.icc: the standard 3,144-byte "sRGB IEC61966-2.1"
display profile (ICC version 2.1), assembled from its published header and
tag values. The TIFF writer embeds the file's bytes for sRGB images.

Run it again only to re-create the file: python3 make_srgb_profile.py
"""
import struct
import sys
from pathlib import Path


def s15f16(value_bits):
    return struct.pack(">I", value_bits)


def xyz(x, y, z):
    # The values are given as their s15Fixed16 bit patterns.
    return b"XYZ " + bytes(4) + s15f16(x) + s15f16(y) + s15f16(z)


def text_description(text):
    """A version 2 'desc' tag: ASCII, an empty Unicode part and the same text
    as the Macintosh ScriptCode description (67 bytes)."""
    ascii_bytes = text.encode("ascii") + b"\0"
    assert len(ascii_bytes) <= 67
    return (b"desc" + bytes(4) + struct.pack(">I", len(ascii_bytes)) + ascii_bytes
            + struct.pack(">II", 0, 0)                 # Unicode language code, count
            + struct.pack(">HB", 0, len(ascii_bytes))  # ScriptCode code, count
            + ascii_bytes.ljust(67, b"\0"))


def tone_curve():
    # 1024 samples of the sRGB transfer function, linear segment below 0.04045.
    samples = []
    for i in range(1024):
        v = i / 1023
        linear = v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4
        samples.append(int(linear * 65535 + 0.5))
    return b"curv" + bytes(4) + struct.pack(">I", 1024) + struct.pack(">1024H", *samples)


def build():
    curve = tone_curve()
    tags = [
        (b"cprt", b"text" + bytes(4) + b"Copyright (c) 1998 Hewlett-Packard Company\0"),
        (b"desc", text_description("sRGB IEC61966-2.1")),
        (b"wtpt", xyz(0x0000F351, 0x00010000, 0x000116CC)),
        (b"bkpt", xyz(0, 0, 0)),
        (b"rXYZ", xyz(0x00006FA2, 0x000038F5, 0x00000390)),
        (b"gXYZ", xyz(0x00006299, 0x0000B785, 0x000018DA)),
        (b"bXYZ", xyz(0x000024A0, 0x00000F84, 0x0000B6CF)),
        (b"dmnd", text_description("IEC http://www.iec.ch")),
        (b"dmdd", text_description("IEC 61966-2.1 Default RGB colour space - sRGB")),
        (b"vued", text_description("Reference Viewing Condition in IEC61966-2.1")),
        (b"view", b"view" + bytes(4)
                  + struct.pack(">III", 0x0013A4FE, 0x00145F2E, 0x0010CF14)   # illuminant
                  + struct.pack(">III", 0x0003EDCC, 0x0004130B, 0x00035C9E)   # surround
                  + struct.pack(">I", 1)),                                   # D50
        (b"lumi", xyz(0x004C0956, 0x00500000, 0x00571FE7)),
        (b"meas", b"meas" + bytes(4) + struct.pack(">I", 1) + bytes(12)
                  + struct.pack(">III", 0, 0x0000028F, 2)),  # geometry, flare 1 %, D65
        (b"tech", b"sig " + bytes(4) + b"CRT "),
        (b"rTRC", curve),
        (b"gTRC", curve),   # the three curves share one copy of the data
        (b"bTRC", curve),
    ]
    table_size = 4 + 12 * len(tags)
    offset = 128 + table_size
    table = struct.pack(">I", len(tags))
    data = b""
    placed = {}
    for signature, body in tags:
        if body in placed:
            table += signature + struct.pack(">II", placed[body], len(body))
            continue
        while (offset + len(data)) % 4:
            data += b"\0"
        at = offset + len(data)
        placed[body] = at
        table += signature + struct.pack(">II", at, len(body))
        data += body
    size = offset + len(data)
    header = (struct.pack(">I", size) + b"Lino" + struct.pack(">I", 0x02100000)
              + b"mntr" + b"RGB " + b"XYZ "
              + struct.pack(">6H", 1998, 2, 9, 6, 49, 0)
              + b"acsp" + b"MSFT" + struct.pack(">I", 0)
              + b"IEC " + b"sRGB" + bytes(8) + struct.pack(">I", 0)
              + struct.pack(">III", 0x0000F6D6, 0x00010000, 0x0000D32D)   # D50
              + b"HP  ")
    header = header.ljust(128, b"\0")
    profile = header + table + data
    assert len(profile) == 3144, len(profile)
    return profile


if __name__ == "__main__":
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).with_name("srgb_iec61966_2_1.icc")
    out.write_bytes(build())
