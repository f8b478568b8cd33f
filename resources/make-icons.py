#!/usr/bin/env python3
"""Draws Kelo's icon and writes kelo-icon.png (512x512 RGBA) and kelo-icon.ico
(PNG-compressed images of 16, 32, 48, 64, 128 and 256 pixels).

Plain Python, no image library: the same script always gives the same bytes.
Run it from anywhere; it writes beside itself."""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
BACKGROUND = (0x14, 0x13, 0x12)
ACCENT = (0xF2, 0x8C, 0x28)
SAMPLES = 4  # supersampling per axis


def rounded_square_coverage(x, y, size):
    """1 inside a square with rounded corners, 0 outside (x, y in 0..1)."""
    r = 0.22
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return 1.0 if (x - cx) ** 2 + (y - cy) ** 2 <= r * r else 0.0


def bar_coverage(x, y):
    """Seven vertical bars shaped like a waveform, centred in the icon."""
    heights = [0.18, 0.36, 0.58, 0.72, 0.58, 0.36, 0.18]
    left, right = 0.17, 0.83
    slot = (right - left) / len(heights)
    if not left <= x < right:
        return 0.0
    index = int((x - left) / slot)
    within = (x - left) / slot - index
    if not 0.2 <= within <= 0.8:
        return 0.0
    half = heights[index] / 2
    return 1.0 if abs(y - 0.5) <= half else 0.0


def render(size):
    rows = []
    step = 1.0 / (size * SAMPLES)
    for py in range(size):
        row = bytearray([0])  # PNG filter type: none
        for px in range(size):
            shape = accent = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px * SAMPLES + sx + 0.5) * step
                    y = (py * SAMPLES + sy + 0.5) * step
                    inside = rounded_square_coverage(x, y, size)
                    shape += inside
                    accent += inside * bar_coverage(x, y)
            n = SAMPLES * SAMPLES
            alpha = shape / n
            mix = accent / shape if shape else 0.0
            colour = [round(b + (a - b) * mix) for a, b in zip(ACCENT, BACKGROUND)]
            row += bytes(colour + [round(alpha * 255)])
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, image in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
        data += image
    return directory + entries + data


def main():
    with open(os.path.join(HERE, "kelo-icon.png"), "wb") as f:
        f.write(render(512))
    sizes = [16, 32, 48, 64, 128, 256]
    with open(os.path.join(HERE, "kelo-icon.ico"), "wb") as f:
        f.write(ico([(s, render(s)) for s in sizes]))


if __name__ == "__main__":
    main()
