#!/usr/bin/env python3
"""Writes the program's icon: a shield-blue square with a white bar, in 16 and 32 pixels, 32 bits."""
import struct
import sys


def image(size):
    rows = []
    for y in range(size):  # bottom-up, as the bitmap stores them
        row = b""
        for x in range(size):
            edge = x in (0, size - 1) or y in (0, size - 1)
            bar = size // 4 <= x < size - size // 4 and size // 2 - size // 8 <= y < size // 2 + size // 8
            b, g, r = (255, 255, 255) if bar else ((90, 40, 10) if edge else (200, 110, 30))
            row += bytes((b, g, r, 255))
        rows.append(row)
    pixels = b"".join(rows)
    mask = b"\0" * (((size + 31) // 32) * 4 * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + mask


def main(path):
    sizes = (16, 32)
    images = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for size, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "unins000.ico")
