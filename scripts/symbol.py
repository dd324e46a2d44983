#!/usr/bin/env python3
"""The program's icon: a blue rounded square with a white T, drawn here and nowhere else, so that the Windows
resources and the Linux desktop show the same picture. Standard library only.
   scripts/symbol.py ico FILE     Windows .ico with the sizes 16, 32, 48 and 256, each stored as PNG
   scripts/symbol.py png N FILE   one N x N PNG (the Linux icon theme and the window)"""
import struct
import sys
import zlib


def pixel(x, y, n):
    # coordinates in the unit square, sampled at the pixel's centre
    u, v = (x + 0.5) / n, (y + 0.5) / n
    r = 0.18  # corner radius
    dx, dy = max(r - u, 0, u - (1 - r)), max(r - v, 0, v - (1 - r))
    if dx * dx + dy * dy > r * r:
        return (0, 0, 0, 0)
    in_t = (0.22 <= u <= 0.78 and 0.2 <= v <= 0.36) or (0.42 <= u <= 0.58 and 0.2 <= v <= 0.8)
    return (255, 255, 255, 255) if in_t else (28, 92, 168, 255)


def png(n):
    zeilen = b"".join(b"\0" + b"".join(bytes(pixel(x, y, n)) for x in range(n)) for y in range(n))
    def stueck(art, daten):
        return struct.pack(">I", len(daten)) + art + daten + struct.pack(">I", zlib.crc32(art + daten))
    return (b"\x89PNG\r\n\x1a\n" + stueck(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0))
            + stueck(b"IDAT", zlib.compress(zeilen, 9)) + stueck(b"IEND", b""))


def ico():
    groessen = [16, 32, 48, 256]
    bilder = [png(n) for n in groessen]
    kopf = struct.pack("<HHH", 0, 1, len(bilder))
    versatz = 6 + 16 * len(bilder)
    eintraege = b""
    for n, b in zip(groessen, bilder):
        eintraege += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(b), versatz)
        versatz += len(b)
    return kopf + eintraege + b"".join(bilder)


def main(argumente):
    if len(argumente) == 2 and argumente[0] == "ico":
        daten, ziel = ico(), argumente[1]
    elif len(argumente) == 3 and argumente[0] == "png" and argumente[1].isdigit() and 0 < int(argumente[1]) <= 1024:
        daten, ziel = png(int(argumente[1])), argumente[2]
    else:
        sys.exit(__doc__)
    with open(ziel, "wb") as f:
        f.write(daten)


if __name__ == "__main__":
    main(sys.argv[1:])
