#!/usr/bin/env python3
"""Converts an X window dump (xwd, ZPixmap of a 24-bit TrueColor screen) to PNG.

    xwd -id WINDOW -silent | tools/capturi/xwd-png.py OUT.png
"""
import struct
import sys
import zlib


def main():
    d = sys.stdin.buffer.read()
    h = struct.unpack(">25I", d[:100])
    marime_antet, latime, inaltime = h[0], h[4], h[5]
    octeti_pixel, octeti_rand, culori = h[11] // 8, h[12], h[19]
    if h[2] != 2 or octeti_pixel not in (3, 4):
        sys.exit("xwd-png: doar imagini ZPixmap de 24 sau 32 de biti pe pixel")
    inceput = marime_antet + culori * 12
    randuri = bytearray()
    for y in range(inaltime):
        r = d[inceput + y * octeti_rand:inceput + y * octeti_rand + latime * octeti_pixel]
        randuri.append(0)
        for x in range(0, len(r), octeti_pixel):
            randuri += bytes((r[x + 2], r[x + 1], r[x]))  # BGR(A), least significant first

    def bucata(tip, continut):
        return (struct.pack(">I", len(continut)) + tip + continut +
                struct.pack(">I", zlib.crc32(tip + continut) & 0xFFFFFFFF))

    with open(sys.argv[1], "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" +
                bucata(b"IHDR", struct.pack(">IIBBBBB", latime, inaltime, 8, 2, 0, 0, 0)) +
                bucata(b"IDAT", zlib.compress(bytes(randuri), 9)) + bucata(b"IEND", b""))


if __name__ == "__main__":
    main()
