"""PNG reading, checking and the RGB-to-RGBA rewrite of the skin build.

Standard library only. The toolkit expects every skin picture as 8-bit RGBA,
but a PNG writer may store a fully opaque picture as RGB; `as_rgba` rewrites
such a file without changing a pixel.
"""
import struct
import zlib
from collections import namedtuple
from fractions import Fraction

SIGNATURE = b"\x89PNG\r\n\x1a\n"
COLOR_RGB = 2
COLOR_RGBA = 6

Header = namedtuple("Header", "width height bit_depth color_type interlace")


def scaled_size(pixels, scale):
    """Pixel count of a picture drawn at `scale` ("1.25", "2"), rounded half up."""
    return int(pixels * Fraction(scale) + Fraction(1, 2))


def _chunks(data):
    if data[:8] != SIGNATURE:
        raise ValueError("not a PNG file")
    pos = 8
    while pos + 12 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(kind + body) != crc:
            raise ValueError(f"bad CRC in the {kind.decode('latin-1')} chunk")
        yield kind, body
        if kind == b"IEND":
            return
        pos += 12 + length
    raise ValueError("PNG file ends without IEND")


def read(data):
    """Returns (Header, decompressed scan lines); raises ValueError on a damaged file."""
    header = None
    idat = []
    for kind, body in _chunks(data):
        if kind == b"IHDR":
            w, h, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", body)
            header = Header(w, h, depth, ctype, interlace)
        elif kind == b"IDAT":
            idat.append(body)
    if header is None or not idat:
        raise ValueError("PNG file without IHDR or IDAT")
    try:
        raw = zlib.decompress(b"".join(idat))
    except zlib.error as e:
        raise ValueError(f"damaged image data: {e}") from None
    return header, raw


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _unfilter(raw, width, height, bpp):
    stride = width * bpp
    out = bytearray(stride * height)
    prev = bytearray(stride)
    pos = 0
    for y in range(height):
        ftype = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        if ftype == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif ftype == 2:
            for i in range(stride):
                line[i] = (line[i] + prev[i]) & 0xFF
        elif ftype == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
        elif ftype == 4:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                up_left = prev[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + _paeth(left, prev[i], up_left)) & 0xFF
        elif ftype != 0:
            raise ValueError(f"unknown PNG filter {ftype}")
        out[y * stride:(y + 1) * stride] = line
        prev = line
    return out


def _chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def as_rgba(data):
    """The same picture as an 8-bit RGBA PNG; RGBA input comes back unchanged."""
    header, raw = read(data)
    if header.bit_depth == 8 and header.color_type == COLOR_RGBA:
        return data
    if header.bit_depth != 8 or header.color_type != COLOR_RGB or header.interlace:
        raise ValueError(f"cannot convert PNG of depth {header.bit_depth}, "
                         f"colour type {header.color_type}, interlace {header.interlace}")
    w, h = header.width, header.height
    rgb = _unfilter(raw, w, h, 3)
    rows = bytearray()
    for y in range(h):
        row = bytearray(w * 4)
        row[0::4] = rgb[y * w * 3:(y + 1) * w * 3:3]
        row[1::4] = rgb[y * w * 3 + 1:(y + 1) * w * 3:3]
        row[2::4] = rgb[y * w * 3 + 2:(y + 1) * w * 3:3]
        row[3::4] = b"\xff" * w
        rows += b"\x00" + row
    ihdr = struct.pack(">IIBBBBB", w, h, 8, COLOR_RGBA, 0, 0, 0)
    return (SIGNATURE + _chunk(b"IHDR", ihdr) +
            _chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + _chunk(b"IEND", b""))
