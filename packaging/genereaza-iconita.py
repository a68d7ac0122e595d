#!/usr/bin/env python3
"""Draws the program's icon, a speech bubble with three dots, as PNG files.

    packaging/genereaza-iconita.py OUT.png SIZE [SIZE...]
    packaging/genereaza-iconita.py OUT.svg

writes OUT.png at the first size and OUT-<size>.png for the others, or the same shapes as
a scalable SVG. Plain Python: the PNG shapes are sampled 4×4 per pixel for smooth edges.
"""
import struct
import sys
import zlib

ALBASTRU = (0x2B, 0x4C, 0x8C)
ALB = (0xFF, 0xFF, 0xFF)


def in_bula(x, y):
    # A rounded rectangle over the top 78 % with a tail at the bottom left (unit square).
    s, d, j, r = 0.06, 0.94, 0.74, 0.18
    if s <= x <= d and s <= y <= j:
        cx = min(max(x, s + r), d - r)
        cy = min(max(y, s + r), j - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    # tail: a triangle from the bottom edge down to the left
    return j <= y <= 0.94 and 0.2 <= x <= 0.42 - (y - j) * 1.1 and x >= 0.2 + (y - j) * 0.2


def in_punct(x, y):
    return any((x - cx) ** 2 + (y - 0.40) ** 2 <= 0.075 ** 2 for cx in (0.30, 0.50, 0.70))


def deseneaza(marime):
    n = 4
    randuri = []
    for py in range(marime):
        rand = bytearray([0])
        for px in range(marime):
            bula = punct = 0
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / marime
                    y = (py + (sy + 0.5) / n) / marime
                    if in_bula(x, y):
                        bula += 1
                        punct += in_punct(x, y)
            acoperire = bula / (n * n)
            if bula == 0:
                rand += bytes(4)
                continue
            f = punct / bula
            culoare = [round(a * (1 - f) + b * f) for a, b in zip(ALBASTRU, ALB)]
            rand += bytes(culoare + [round(255 * acoperire)])
        randuri.append(bytes(rand))
    return b"".join(randuri)


def png(marime, date):
    def bucata(tip, continut):
        return (struct.pack(">I", len(continut)) + tip + continut +
                struct.pack(">I", zlib.crc32(tip + continut) & 0xFFFFFFFF))
    antet = struct.pack(">IIBBBBB", marime, marime, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + bucata(b"IHDR", antet) +
            bucata(b"IDAT", zlib.compress(date, 9)) + bucata(b"IEND", b""))


def svg():
    # The shapes of in_bula and in_punct on a 256 unit square.
    u = lambda v: round(v * 256, 2)
    s, d, j, r = 0.06, 0.94, 0.74, 0.18
    albastru = "#%02X%02X%02X" % ALBASTRU
    # The tail's two edges meet where 0.2 + 0.2 t = 0.42 - 1.1 t, t below the bubble.
    t = 0.22 / 1.3
    coada = " ".join(f"{u(x)},{u(y)}" for x, y in ((0.2, j), (0.42, j), (0.2 + 0.2 * t, j + t)))
    puncte = "".join(f'<circle cx="{u(cx)}" cy="{u(0.40)}" r="{u(0.075)}" fill="#FFFFFF"/>'
                     for cx in (0.30, 0.50, 0.70))
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">'
            f'<rect x="{u(s)}" y="{u(s)}" width="{u(d - s)}" height="{u(j - s)}" rx="{u(r)}" '
            f'fill="{albastru}"/><polygon points="{coada}" fill="{albastru}"/>{puncte}</svg>\n')


def main():
    iesire, marimi = sys.argv[1], [int(m) for m in sys.argv[2:]]
    if iesire.endswith(".svg"):
        with open(iesire, "w") as f:
            f.write(svg())
        return
    for i, m in enumerate(marimi):
        cale = iesire if i == 0 else iesire.replace(".png", f"-{m}.png")
        with open(cale, "wb") as f:
            f.write(png(m, deseneaza(m)))


if __name__ == "__main__":
    main()
