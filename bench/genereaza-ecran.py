#!/usr/bin/env python3
"""Pictures for a busy benchmark desktop, as X window dumps that xwud shows (bench/ecran-ocupat.sh).

    bench/genereaza-ecran.py FOLDER

writes FOLDER/foto.xwd (1920 x 1200, photograph-like: smooth light over shapes, fine grain) and
FOLDER/plan.xwd (1400 x 1000, a floor plan's line drawing: walls, hatching, dimension lines and
text-sized strokes on white), the two kinds of window a CAD user's screen holds.
"""
import math
import os
import random
import struct
import sys


def xwd(cale, latime, inaltime, pixeli, nume):
    """ZPixmap, 24-bit TrueColor, 32 bits per pixel, least significant byte first (B, G, R, 0)."""
    nume = nume.encode() + b"\0"
    antet = struct.pack(">25I", 100 + len(nume), 7, 2, 24, latime, inaltime, 0, 0, 32, 0, 32, 32,
                        latime * 4, 4, 0xFF0000, 0xFF00, 0xFF, 8, 256, 0, latime, inaltime, 0, 0, 0)
    with open(cale, "wb") as f:
        f.write(antet + nume + bytes(pixeli))


def foto(latime, inaltime):
    aleator = random.Random(7)
    pixeli = bytearray(latime * inaltime * 4)
    cercuri = [(aleator.uniform(0, latime), aleator.uniform(0, inaltime), aleator.uniform(80, 400),
                [aleator.randint(0, 255) for _ in range(3)]) for _ in range(14)]
    for y in range(inaltime):
        cer = [int(90 + 120 * y / inaltime), int(130 + 80 * y / inaltime), int(200 - 60 * y / inaltime)]
        rand = memoryview(pixeli)[y * latime * 4:(y + 1) * latime * 4]
        for x in range(0, latime):
            c = cer
            for cx, cy, r, culoare in cercuri:
                if abs(x - cx) < r and abs(y - cy) < r and (x - cx) ** 2 + (y - cy) ** 2 < r * r:
                    c = culoare
            lumina = 0.75 + 0.25 * math.sin(x / 97.0) * math.cos(y / 61.0)
            g = aleator.randint(-18, 18)
            i = x * 4
            rand[i] = max(0, min(255, int(c[2] * lumina) + g))
            rand[i + 1] = max(0, min(255, int(c[1] * lumina) + g))
            rand[i + 2] = max(0, min(255, int(c[0] * lumina) + g))
    return pixeli


def linie(pixeli, latime, inaltime, x0, y0, x1, y1, grosime=1):
    pasi = int(max(abs(x1 - x0), abs(y1 - y0))) + 1
    for k in range(pasi):
        x = int(x0 + (x1 - x0) * k / pasi)
        y = int(y0 + (y1 - y0) * k / pasi)
        for dx in range(grosime):
            for dy in range(grosime):
                if 0 <= x + dx < latime and 0 <= y + dy < inaltime:
                    i = ((y + dy) * latime + x + dx) * 4
                    pixeli[i:i + 3] = b"\x20\x20\x20"


def plan(latime, inaltime):
    aleator = random.Random(11)
    pixeli = bytearray(b"\xff\xff\xff\x00" * (latime * inaltime))
    # Walls: rooms of a floor plan, thick.
    for _ in range(24):
        x, y = aleator.randint(40, latime - 300), aleator.randint(40, inaltime - 250)
        w, h = aleator.randint(120, 280), aleator.randint(100, 220)
        for a, b, c, d in ((x, y, x + w, y), (x, y + h, x + w, y + h), (x, y, x, y + h), (x + w, y, x + w, y + h)):
            linie(pixeli, latime, inaltime, a, b, c, d, 4)
        # Hatching inside some walls' rooms.
        if aleator.random() < 0.4:
            for k in range(0, w, 9):
                linie(pixeli, latime, inaltime, x + k, y + h, x + min(w, k + 40), y + h - 40)
    # Dimension lines and text-sized strokes.
    for _ in range(900):
        x, y = aleator.randint(0, latime - 30), aleator.randint(0, inaltime - 12)
        linie(pixeli, latime, inaltime, x, y, x + aleator.randint(3, 30), y + aleator.randint(-8, 8))
    return pixeli


def main():
    dosar = sys.argv[1]
    os.makedirs(dosar, exist_ok=True)
    xwd(os.path.join(dosar, "foto.xwd"), 1920, 1200, foto(1920, 1200), "foto")
    xwd(os.path.join(dosar, "plan.xwd"), 1400, 1000, plan(1400, 1000), "plan")


if __name__ == "__main__":
    main()
