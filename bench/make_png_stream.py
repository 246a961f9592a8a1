#!/usr/bin/env python3
"""Writes PNG-framed test streams for bench/chunkmend.sh (not a valid image).

make_png_stream.py KIND SIZE_MIB OUT
  large    64 KiB IDAT chunks with an iTXt chunk declared 3 bytes short every 64 chunks
  small    512-byte IDAT chunks
  search   ~400 KB iTXt chunks whose CRC never matches: every search runs to the limit
  nosearch the same chunks with correct CRCs, for the baseline of `search`
"""
import os
import random
import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunk(kind, data, length=None, crc=None):
    length = len(data) if length is None else length
    crc = zlib.crc32(kind + data) if crc is None else crc
    return struct.pack(">I", length) + kind + data + struct.pack(">I", crc)


def main():
    kind, size_mib, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    target = size_mib << 20
    rng = random.Random(1)
    written = 0
    searched = 0
    with open(path, "wb") as out:
        out.write(SIGNATURE)
        if kind in ("large", "small"):
            payload = os.urandom(65536 if kind == "large" else 512)
            idat = chunk(b"IDAT", payload)
            text = b"Comment\x00\x00\x00\x00\x00" + b"sprinkled text " * 8
            short_itxt = chunk(b"iTXt", text, length=len(text) - 3)
            count = 0
            while written < target:
                piece = short_itxt if kind == "large" and count % 64 == 63 else idat
                out.write(piece)
                written += len(piece)
                count += 1
        else:
            data = os.urandom(400000)
            declared = len(data)
            while written < target:
                if kind == "search":
                    bad = zlib.crc32(b"iTXt" + data) ^ rng.randrange(1, 1 << 32)
                    piece = chunk(b"iTXt", data, crc=bad)
                    searched += 499987 - declared
                else:
                    piece = chunk(b"iTXt", data)
                out.write(piece)
                written += len(piece)
        out.write(chunk(b"IEND", b""))
    print(searched)


if __name__ == "__main__":
    main()
