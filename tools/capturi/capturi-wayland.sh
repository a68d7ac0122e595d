#!/usr/bin/env bash
# Makes the README's Wayland screenshots inside a headless KDE Plasma session (scripts/capturi-wayland):
# the main window connected and the quick question's panel with a question typed, light, with the
# real program as a native Wayland client against the local service and the demo Archicad 27.
#   scripts/desktop-session --wayland=kde tools/capturi/capturi-wayland.sh DOSAR_IESIRE
# The panel opens with Control+Alt+Space pressed on the desktop (scripts/tasta-wayland, through the
# RemoteDesktop portal), which KWin hands to the program through the GlobalShortcuts portal. The
# pictures come from KWin's org.kde.KWin.ScreenShot2 CaptureActiveWindow (the session allows it
# with KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1), so each is the window alone, with its frame.
set -euo pipefail
cd "$(dirname "$0")/../.."
iesire=$1
mkdir -p "$iesire"
lucru=$(mktemp -d)
pids=()
curata() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$lucru"
}
trap curata EXIT
esec() { echo "capturi-wayland: $*" >&2; exit 1; }
. scripts/lib/program.sh
[ "${XDG_CURRENT_DESKTOP:-}" = KDE ] && [ -n "${WAYLAND_DISPLAY:-}" ] ||
  esec "ruleaza in scripts/desktop-session --wayland=kde"
deschideri() { grep -cF "intrebare-rapida: deschisa" "$jurnal" 2>/dev/null || true; }
mai_multe_deschideri() { [ "$(deschideri)" -gt "$1" ]; }

# The active window's picture from KWin, written as PNG: NAME [DECORATION(true|false)].
captura() {
  sleep 1.5 # the last frame drawn and presented
  /usr/bin/python3 - "$iesire/$1.png" "${2:-true}" <<'PY'
import os, struct, sys, zlib
import dbus

iesire, decor = sys.argv[1], sys.argv[2] == "true"
citire, scriere = os.pipe()
kwin = dbus.Interface(dbus.SessionBus().get_object("org.kde.KWin", "/org/kde/KWin/ScreenShot2"),
                      "org.kde.KWin.ScreenShot2")
r = kwin.CaptureActiveWindow({"include-decoration": decor, "include-cursor": False,
                              "native-resolution": True}, dbus.types.UnixFd(scriere))
os.close(scriere)
date = bytearray()
with os.fdopen(citire, "rb") as f:
    while bucata := f.read(1 << 20):
        date += bucata
latime, inaltime, pas, fel = int(r["width"]), int(r["height"]), int(r["stride"]), int(r["format"])
print(f"capturi-wayland: {latime}x{inaltime}, format {fel}", file=sys.stderr)
# QImage formats: 4-6 are 0xAARRGGBB words (BGRA bytes here), 16-18 are RGBA bytes.
if fel in (4, 5, 6):
    ordine = (2, 1, 0)
elif fel in (16, 17, 18):
    ordine = (0, 1, 2)
else:
    sys.exit(f"capturi-wayland: format de imagine necunoscut {fel}")
# KWin hands the frame with its shadow around it; the picture keeps only the opaque box.
x0, x1, y0, y1 = latime, -1, inaltime, -1
for y in range(inaltime):
    alfa = bytes(date[y * pas + 3:y * pas + latime * 4:4])
    stanga = alfa.find(b"\xff")
    if stanga >= 0:
        x0, x1 = min(x0, stanga), max(x1, alfa.rfind(b"\xff"))
        y0, y1 = min(y0, y), y
if x1 < 0:
    sys.exit("capturi-wayland: imaginea ferestrei e transparenta")
randuri = bytearray()
for y in range(y0, y1 + 1):
    rand = date[y * pas + x0 * 4:y * pas + (x1 + 1) * 4]
    randuri.append(0)
    pixeli = bytearray((x1 - x0 + 1) * 3)
    for c in range(3):
        pixeli[c::3] = rand[ordine[c]::4]
    randuri += pixeli
latime, inaltime = x1 - x0 + 1, y1 - y0 + 1

def bucata_png(tip, continut):
    return struct.pack(">I", len(continut)) + tip + continut + struct.pack(">I", zlib.crc32(tip + continut) & 0xFFFFFFFF)

with open(iesire, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n")
    f.write(bucata_png(b"IHDR", struct.pack(">IIBBBBB", latime, inaltime, 8, 2, 0, 0, 0)))
    f.write(bucata_png(b"IDAT", zlib.compress(bytes(randuri), 9)))
    f.write(bucata_png(b"IEND", b""))
PY
  echo "capturi-wayland: $iesire/$1.png"
}

# The local service, the demo program and sample projects.
. tools/capturi/demo.sh
mkdir -p "$HOME/Documente/Proiecte birou"
printf "[General]\nDosarePermise=%s\n" "$HOME/Documente/Proiecte birou" > "$XDG_CONFIG_HOME/Kolvi-ai/kolvi-ai.conf"

# Connected: the chat in the main window.
curl -s -X POST -H 'Content-Type: application/json' -d '{"nume":"Birou Ana"}' "$adresa/control/jeton" |
  python3 -c 'import json,sys; sys.stdout.write(json.load(sys.stdin)["jeton"])' |
  secret-tool store --label=Kolvi-ai service Kolvi-ai/dispozitiv account jeton
rm -f "$jurnal"
build/bin/kolvi-ai >/dev/null 2>&1 &
program=$!
pids+=("$program")
asteapta in_jurnal "scurtatura: ⌃⌥Space inregistrata"
asteapta in_jurnal "chat: pagina incarcata"
captura wayland-fereastra-conectat

# The quick question: the shortcut pressed on the desktop, then a question typed into the panel.
inainte=$(deschideri)
scripts/tasta-wayland ctrl+alt+space
asteapta mai_multe_deschideri "$inainte"
sleep 0.5
# The RemoteDesktop portal types only letters of the session's keyboard map (us): no ă, î, ș, ț.
scripts/tasta-wayland -t "Ce grosime cere normativul pentru un perete exterior?"
captura wayland-intrebare-rapida false
scripts/tasta-wayland Escape
