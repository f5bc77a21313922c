#!/usr/bin/env python3
"""Renders one skin SVG to PNGs: NAME.png at its own pixel size and
NAME@<scale>x.png for each scale, all 8-bit RGBA. With --optipng each
picture's data is then recompressed losslessly, keeping it 8-bit RGBA (the
pictures make up most of the installer's skin resource).

usage: render_svg.py --rsvg RSVG_CONVERT [--optipng OPTIPNG] SRC.svg OUT_DIR --scales 1.25 1.5 2

The pixel size is the root element's width and height, which must be whole
numbers equal to its viewBox size, so the 1x picture is drawn pixel for pixel.
"""
import argparse
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

import skin_png


def pixel_size(svg_path):
    root = ET.parse(svg_path).getroot()
    try:
        width, height = int(root.get("width", "")), int(root.get("height", ""))
    except ValueError:
        raise SystemExit(f"{svg_path}: width and height must be whole pixel counts")
    if (root.get("viewBox") or "").split() != ["0", "0", str(width), str(height)]:
        raise SystemExit(f"{svg_path}: viewBox must be \"0 0 {width} {height}\"")
    return width, height


def render(rsvg, optipng, svg_path, out_path, width, height):
    tmp = out_path + ".tmp"
    subprocess.run([rsvg, "--width", str(width), "--height", str(height),
                    "--format", "png", "--output", tmp, svg_path], check=True)
    with open(tmp, "rb") as f:
        data = skin_png.as_rgba(f.read())
    with open(tmp, "wb") as f:
        f.write(data)
    if optipng:
        # No colour-type, bit-depth or palette reduction: the skin's
        # pictures stay 8-bit RGBA.
        subprocess.run([optipng, "-quiet", "-o2", "-nc", "-nb", "-np", "-strip", "all", tmp], check=True)
    os.replace(tmp, out_path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rsvg", required=True)
    parser.add_argument("--optipng")
    parser.add_argument("--scales", nargs="*", default=[])
    parser.add_argument("svg")
    parser.add_argument("out_dir")
    args = parser.parse_args()

    name = os.path.splitext(os.path.basename(args.svg))[0]
    width, height = pixel_size(args.svg)
    os.makedirs(args.out_dir, exist_ok=True)
    render(args.rsvg, args.optipng, args.svg, os.path.join(args.out_dir, name + ".png"), width, height)
    for scale in args.scales:
        render(args.rsvg, args.optipng, args.svg, os.path.join(args.out_dir, f"{name}@{scale}x.png"),
               skin_png.scaled_size(width, scale), skin_png.scaled_size(height, scale))
    return 0


if __name__ == "__main__":
    sys.exit(main())
