#!/usr/bin/env python3
"""Writes seed PNGs for the PNG decoder's fuzz target into the folder given: every
colour type and depth the decoder takes, each row filter, several IDAT chunks, and
damaged forms (bad checksums, truncation, an unknown filter, sizes that lie)."""
import os
import random
import struct
import sys
import zlib


def chunk(kind, data, crc=None):
    crc = zlib.crc32(kind + data) if crc is None else crc
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc & 0xFFFFFFFF)


def png(width, height, colour, depth, rows=None, idat_parts=1, interlace=0, level=6):
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    row_bytes = (width * channels * depth + 7) // 8
    rnd = random.Random(width * 131 + height * 7 + colour * 3 + depth)
    if rows is None:
        rows = b"".join(bytes([y % 5]) + bytes(rnd.randrange(256) for _ in range(row_bytes)) for y in range(height))
    stream = zlib.compress(rows, level)
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, interlace)
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
    if colour == 3:
        out += chunk(b"PLTE", bytes(range(48)))
    step = max(1, len(stream) // idat_parts)
    for i in range(0, len(stream), step):
        out += chunk(b"IDAT", stream[i:i + step])
    return out + chunk(b"IEND", b"")


def seeds():
    for colour, depths in ((0, (8, 16)), (2, (8, 16)), (4, (8, 16)), (6, (8, 16)), (3, (8,)), (0, (1, 4))):
        for depth in depths:
            for w, h in ((1, 1), (3, 2), (17, 5), (64, 3)):
                yield f"c{colour}d{depth}_{w}x{h}.png", png(w, h, colour, depth)
    good = png(17, 5, 6, 8, idat_parts=4)
    yield "rgba_split_idat.png", good
    yield "interlaced.png", png(8, 8, 2, 8, interlace=1)
    yield "truncated_half.png", good[: len(good) // 2]
    yield "truncated_header.png", good[:20]
    yield "bad_chunk_crc.png", good[:-8] + b"\0\0\0\0" + good[-4:]
    bad = bytearray(good)
    bad[-30] ^= 0xFF  # inside the last IDAT: zlib data or its checksum
    yield "bad_stream.png", bytes(bad)
    rows = b"".join(bytes([5]) + bytes(17 * 4) for _ in range(5))
    yield "unknown_filter.png", png(17, 5, 6, 8, rows=rows)
    yield "short_rows.png", png(17, 5, 6, 8, rows=bytes(40))
    yield "long_rows.png", png(3, 2, 2, 8, rows=bytes(400))
    huge = png(1, 1, 2, 8)
    ihdr = struct.pack(">IIBBBBB", 1 << 20, 1 << 20, 8, 6, 0, 0, 0)
    yield "huge_dimensions.png", huge[:8] + chunk(b"IHDR", ihdr) + huge[33:]
    zero = struct.pack(">IIBBBBB", 0, 5, 8, 2, 0, 0, 0)
    yield "zero_width.png", huge[:8] + chunk(b"IHDR", zero) + huge[33:]
    yield "no_idat.png", b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 2, 0, 0, 0)) + chunk(b"IEND", b"")
    yield "trailing_garbage.png", good + os.urandom(64)
    yield "lying_length.png", good[:33] + struct.pack(">I", 0x7FFFFFFF) + good[37:]


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
