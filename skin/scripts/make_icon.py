#!/usr/bin/env python3
"""Renders the product icon (resource 101) from its SVG: a 64 x 64 32-bit
BMP with alpha for the window host here, and a Windows .ico holding PNG
pictures of 16, 32, 48 and 256 pixels for the Windows build's .rc file.

usage: make_icon.py --rsvg RSVG_CONVERT SRC.svg OUT.bmp OUT.ico
"""
import argparse
import os
import struct
import sys
import tempfile

import render_svg
import skin_png

ICO_SIZES = (16, 32, 48, 256)
BMP_SIZE = 64


def render_png(rsvg, svg, size, folder):
    out = os.path.join(folder, f"icon_{size}.png")
    render_svg.render(rsvg, None, svg, out, size, size)
    with open(out, "rb") as f:
        return f.read()


def rgba_pixels(png):
    header, raw = skin_png.read(png)
    if header.interlace:
        raise ValueError("interlaced PNG")
    return header.width, header.height, skin_png._unfilter(raw, header.width, header.height, 4)


def bmp_with_alpha(png):
    """A bottom-up 32-bit BMP with a BITMAPV4HEADER naming the alpha mask."""
    width, height, rgba = rgba_pixels(png)
    rows = []
    for y in range(height - 1, -1, -1):
        line = rgba[y * width * 4:(y + 1) * width * 4]
        bgra = bytearray(len(line))
        bgra[0::4], bgra[1::4], bgra[2::4], bgra[3::4] = line[2::4], line[1::4], line[0::4], line[3::4]
        rows.append(bytes(bgra))
    pixels = b"".join(rows)
    v4 = struct.pack("<IiiHHIIiiII", 108, width, height, 1, 32, 3, len(pixels), 2835, 2835, 0, 0)
    v4 += struct.pack("<IIII", 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    v4 += b"BGRs" + bytes(36) + struct.pack("<III", 0, 0, 0)
    offset = 14 + len(v4)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + v4 + pixels


def ico_of_pngs(pngs):
    """An .ico whose entries are the PNG pictures themselves (Windows Vista on)."""
    head = struct.pack("<HHH", 0, 1, len(pngs))
    offset = 6 + 16 * len(pngs)
    entries, data = b"", b""
    for size, png in pngs:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(png), offset + len(data))
        data += png
    return head + entries + data


def write(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rsvg", required=True)
    parser.add_argument("svg")
    parser.add_argument("bmp")
    parser.add_argument("ico")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        write(args.bmp, bmp_with_alpha(render_png(args.rsvg, args.svg, BMP_SIZE, folder)))
        write(args.ico, ico_of_pngs([(s, render_png(args.rsvg, args.svg, s, folder)) for s in ICO_SIZES]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
