#!/usr/bin/env python3
"""Writes veldra-player.ico: the application icon at 16, 24, 32, 48, 64 and 256
pixels, a gold (#f6b923) play mark on a near-black (#101010) rounded square,
drawn like the window icon of the shell (corner radius 22 % of the size, play
triangle through (0.36, 0.26), (0.76, 0.50), (0.36, 0.74)). Sizes below 256 are
32-bit DIBs, 256 is PNG, as Windows' icon groups expect. Standard library only.

Usage: make_icon.py [output path]"""
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 256)
BACK = (0x10, 0x10, 0x10)
GOLD = (0xF6, 0xB9, 0x23)
SAMPLES = 4  # per axis, for edge coverage


def in_rounded_square(x, y, size):
    r = size * 0.22
    cx = min(max(x, r), size - r)
    cy = min(max(y, r), size - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_triangle(x, y, size):
    ax, ay = 0.36 * size, 0.26 * size
    bx, by = 0.76 * size, 0.50 * size
    cx, cy = 0.36 * size, 0.74 * size

    def side(px, py, qx, qy):
        return (qx - px) * (y - py) - (qy - py) * (x - px)

    d1, d2, d3 = side(ax, ay, bx, by), side(bx, by, cx, cy), side(cx, cy, ax, ay)
    return (d1 >= 0 and d2 >= 0 and d3 >= 0) or (d1 <= 0 and d2 <= 0 and d3 <= 0)


def render(size):
    """Rows top to bottom of (r, g, b, a) with straight (not premultiplied) alpha."""
    rows = []
    n = SAMPLES * SAMPLES
    for py in range(size):
        row = []
        for px in range(size):
            square = mark = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = px + (sx + 0.5) / SAMPLES
                    y = py + (sy + 0.5) / SAMPLES
                    if in_rounded_square(x, y, size):
                        square += 1
                        if in_triangle(x, y, size):
                            mark += 1
            if square == 0:
                row.append((0, 0, 0, 0))
                continue
            t = mark / square
            colour = tuple(round(b + (g - b) * t) for b, g in zip(BACK, GOLD))
            row.append(colour + (round(255 * square / n),))
        rows.append(row)
    return rows


def png(size, rows):
    raw = b"".join(b"\0" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def dib(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, px in enumerate(row):
            if px[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    return header + pixels + bytes(mask)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "veldra-player.ico"
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png(size, rows) if size == 256 else dib(size, rows)))
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, blob in images:
        dim = 0 if size == 256 else size
        data += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    data += b"".join(blob for _, blob in images)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
