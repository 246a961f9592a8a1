#!/usr/bin/env python3
"""Writes PNG-framed test streams for bench/chunkmend.sh (not a valid image).

make_png_stream.py KIND SIZE_MIB OUT
  large    64 KiB IDAT chunks with an iTXt chunk declared 3 bytes short every 64 chunks
  clean    the same with the iTXt chunks declared right: nothing to repair
  small    512-byte IDAT chunks
  smallmix 512-byte chunks of mixed types; 8% are iTXt chunks with correct CRCs, and a
           quarter of those are declared 1-20 bytes short
  largemix 64 KiB IDAT chunks with 300 iTXt chunks of mixed sizes up to 480000 bytes
           spread among them; every third is declared 1-20 bytes short
  search   ~400 KB iTXt chunks whose CRC never matches: every search runs to the limit
  overlimit iTXt chunks declared 600000 bytes, over the search's reach, with CRCs that do
           not match: each is told, never searched
  nosearch the same chunks with correct CRCs, for the baseline of `search`
  hopeless 12-byte iTXt chunks whose CRC never matches: every window overlaps the next
  hopemix  a repeated unit of short hopeless iTXt chunks, a repairable one and an IDAT chunk
  chance   a repeated unit of a hopeless iTXt chunk and a ~400 KB IDAT chunk in which the
           iTXt chunk's CRC matches every 8 bytes, each match followed by no chunk header:
           every match is passed over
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


TABLE = []
for n in range(256):
    c = n
    for _ in range(8):
        c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
    TABLE.append(c)
INVERSE_TOP = {entry >> 24: i for i, entry in enumerate(TABLE)}


def unstep(register, byte):
    """The register before one table step over byte that gave `register`."""
    i = INVERSE_TOP[register >> 24]
    return (((register ^ TABLE[i]) << 8) & 0xFFFFFFFF) | (i ^ byte)


def hopeless_crc(type_and_data, after):
    """A stored CRC for a chunk of this type and data that is wrong, and that makes
    the CRC-32 of type, data, stored CRC and `after` (up to the next chunk's type)
    zero. Chunks so joined need one and the same CRC term of any position, so a
    position matches either all of their windows or none."""
    before = zlib.crc32(type_and_data) ^ 0xFFFFFFFF  # the register after type and data
    target = 0xFFFFFFFF  # the register after `after`: CRC-32 zero
    for byte in reversed(after):
        target = unstep(target, byte)
    for _ in range(4):  # the register before four zero bytes: target times x^-32
        target = unstep(target, 0)
    crc = struct.unpack(">I", struct.pack("<I", before ^ target))[0]
    assert zlib.crc32(type_and_data + struct.pack(">I", crc) + after) == 0
    assert crc != zlib.crc32(type_and_data)
    return crc


def main():
    kind, size_mib, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    target = size_mib << 20
    rng = random.Random(1)
    written = 0
    searched = 0
    with open(path, "wb") as out:
        out.write(SIGNATURE)
        if kind in ("large", "clean", "small"):
            payload = os.urandom(512 if kind == "small" else 65536)
            idat = chunk(b"IDAT", payload)
            text = b"Comment\x00\x00\x00\x00\x00" + b"sprinkled text " * 8
            short_itxt = chunk(b"iTXt", text, length=len(text) - (0 if kind == "clean" else 3))
            count = 0
            while written < target:
                piece = short_itxt if kind != "small" and count % 64 == 63 else idat
                out.write(piece)
                written += len(piece)
                count += 1
        elif kind == "smallmix":
            payloads = [os.urandom(500) for _ in range(64)]
            types = [b"IDAT", b"tEXt", b"zTXt", b"pHYs", b"IDAT", b"IDAT"]
            while written < target:
                data = payloads[rng.randrange(64)]
                if rng.random() < 0.08:
                    short = rng.randint(1, 20) if rng.random() < 0.25 else 0
                    piece = chunk(b"iTXt", data, length=len(data) - short)
                else:
                    piece = chunk(types[rng.randrange(len(types))], data)
                out.write(piece)
                written += len(piece)
        elif kind == "largemix":
            idat = chunk(b"IDAT", os.urandom(65536))
            text = os.urandom(480000)
            count = target // len(idat)
            every = max(1, count // 300)
            for i in range(count):
                out.write(idat)
                written += len(idat)
                if i % every == 0 and i // every < 300:
                    data = text[:rng.choice((rng.randrange(10, 200), rng.randrange(200, 20000),
                                             rng.randrange(20000, 480000)))]
                    short = rng.randint(1, 20) if (i // every) % 3 == 0 else 0
                    piece = chunk(b"iTXt", data, length=len(data) - short)
                    out.write(piece)
                    written += len(piece)
        elif kind == "hopeless":
            # Each chunk's CRC is chosen so that all chunks need the same CRC term
            # (see hopeless_crc): no chunk ever matches by chance, so every window
            # stays in play to the end.
            unit = chunk(b"iTXt", b"", crc=hopeless_crc(b"iTXt", struct.pack(">I", 0)))
            while written < target:
                out.write(unit)
                written += len(unit)
        elif kind == "hopemix":
            text = b"Comment\x00\x00\x00\x00\x00" + b"words " * 6
            repairable = chunk(b"iTXt", text, length=len(text) - 2)
            idat = chunk(b"IDAT", bytes(rng.randrange(256) for _ in range(200)))
            datas = [text[:k * 5] for k in range(6)]
            unit = b""
            for k, data in enumerate(datas):
                if k + 1 < len(datas):
                    after = struct.pack(">I", len(datas[k + 1]))
                else:
                    after = repairable + idat + struct.pack(">I", len(datas[0]))
                unit += chunk(b"iTXt", data, crc=hopeless_crc(b"iTXt" + data, after))
            unit += repairable + idat
            while written < target:
                out.write(unit)
                written += len(unit)
        elif kind == "chance":
            while written < target:
                itxt = chunk(b"iTXt", b"word", crc=zlib.crc32(b"iTXt" + b"word") ^ 1)
                pattern = bytearray()
                # The CRC register from the iTXt chunk's type on, up to the pattern.
                crc = zlib.crc32(itxt[4:] + struct.pack(">I", 400000) + b"IDAT")
                for _ in range(400000 // 8):
                    match = struct.pack(">I", crc) + b"\xff" * 4
                    pattern += match
                    crc = zlib.crc32(match, crc)
                piece = itxt + chunk(b"IDAT", bytes(pattern))
                out.write(piece)
                written += len(piece)
        elif kind == "overlimit":
            # Chunks declared over the search's reach whose CRCs do not match: each is
            # checked and told, never searched.
            data = os.urandom(600000)
            bad = chunk(b"iTXt", data, crc=zlib.crc32(b"iTXt" + data) ^ 1)
            while written < target:
                out.write(bad)
                written += len(bad)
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
        if kind not in ("hopeless", "hopemix"):
            # Joined as they are, the hostile chunks would all match at IEND's CRC.
            out.write(chunk(b"IEND", b""))
    print(searched)


if __name__ == "__main__":
    main()
