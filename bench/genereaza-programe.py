#!/usr/bin/env python3
"""Generates an applications folder of CAD program bundles.

    bench/genereaza-programe.py DOSAR
    bench/genereaza-programe.py --demo EXECUTABIL DOSAR

The first form, for timing the programs window: Archicad 24 to 32, each in its own folder (27 and
28 with the add-on beside them), and AutoCAD 2025 under Autodesk/, whose programs only exit.
The second, for scripts/run: Archicad 27 alone, without the add-on, whose program is a copy of
EXECUTABIL (the fixture CAD program, which shows a window and closes when asked). Point the
program at the folder with KOLVI_APLICATII=DOSAR.
"""
import os
import shutil
import sys

PLIST = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
<key>CFBundleIdentifier</key><string>{id}</string>
<key>CFBundleExecutable</key><string>{nume}</string>
<key>CFBundleName</key><string>{nume}</string>
</dict>
</plist>
"""


def pachet(cale, identificator, program=None):
    nume = os.path.splitext(os.path.basename(cale))[0]
    os.makedirs(os.path.join(cale, "Contents", "MacOS"), exist_ok=True)
    with open(os.path.join(cale, "Contents", "Info.plist"), "w", encoding="utf-8") as f:
        f.write(PLIST.format(id=identificator, nume=nume))
    exe = os.path.join(cale, "Contents", "MacOS", nume)
    if program:
        shutil.copy(program, exe)
    else:
        with open(exe, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\nexit 0\n")
    os.chmod(exe, 0o755)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--demo":
        program, radacina = sys.argv[2], sys.argv[3]
        pachet(os.path.join(radacina, "Archicad 27", "Archicad 27.app"), "com.graphisoft.archicad27", program)
        return
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    radacina = sys.argv[1]
    for an in range(24, 33):
        dosar = os.path.join(radacina, f"Archicad {an}")
        pachet(os.path.join(dosar, f"Archicad {an}.app"), f"com.graphisoft.archicad{an}")
        if an in (27, 28):
            os.makedirs(os.path.join(dosar, "Add-Ons", "KOLVI", "KOLVI.bundle", "Contents"), exist_ok=True)
    pachet(os.path.join(radacina, "Autodesk", "AutoCAD 2025", "AutoCAD 2025.app"), "com.autodesk.AutoCAD2025")


if __name__ == "__main__":
    main()
