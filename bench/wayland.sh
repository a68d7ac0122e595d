#!/usr/bin/env bash
# Figures for the program on Wayland, each in its own headless test desktop (scripts/desktop-session
# --wayland=...); the X11 ones are kolvi-bench-chat tasta / rapida / ecran.
#   bench/wayland.sh [scurtatura [APASARI]] [captura [APELURI]]   (default: both)
#
# scurtatura  KDE: the real program (build/bin/kolvi-ai --ascuns, unpaired, accessibility on)
#             takes Control+Alt+Space through the GlobalShortcuts portal; bench/wayland-scurtatura.py
#             keeps one RemoteDesktop portal session open for all presses (50 by default) and
#             times from just before the Space press to the accessibility bus reporting the focus
#             on the panel's text box "Întreabă Kolvi-ai…"; Escape hides the panel between
#             presses. Prints every press, the median and p90.
# captura     KDE, sway and GNOME (screenshots allowed beforehand): bench/wayland-captura.py asks
#             the Screenshot portal with interactive=false (20 calls by default) and times the
#             request to its Response signal, the wait the program's EcranPortal has before it
#             can read the picture. Prints every call, the median and p90 per desktop.
# The sessions start as root (unshare); sway runs its command as nobody, so the checkout must be
# readable by that user. The machine's other load shows in the figures: run on an idle machine.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/.."

# Inside a session: the measurement itself.
if [ "${1:-}" = --in-sesiune ]; then
  case "$2" in
    scurtatura)
      jurnal="$XDG_STATE_HOME/Kolvi-ai/kolvi-desktop.log"
      QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 build/bin/kolvi-ai --ascuns >/dev/null 2>&1 &
      program=$!
      trap 'kill "$program" 2>/dev/null; wait "$program" 2>/dev/null || true' EXIT
      for _ in $(seq 300); do
        grep -qF "scurtatura: ⌃⌥Space inregistrata" "$jurnal" 2>/dev/null && break
        sleep 0.1
      done
      if ! grep -qF "scurtatura: ⌃⌥Space inregistrata" "$jurnal" 2>/dev/null; then
        echo "wayland.sh: scurtatura nu s-a inregistrat in 30 s" >&2
        grep -F "scurtatura:" "$jurnal" >&2 || true
        exit 1
      fi
      sleep 2 # the program's start-up work out of the way of the first press
      KOLVI_JURNAL="$jurnal" bench/wayland-scurtatura.py "$3"
      ;;
    captura)
      bench/wayland-captura.py "$3"
      ;;
  esac
  exit
fi

apasari=50 apeluri=20 scurtatura=0 captura=0
while [ $# -gt 0 ]; do
  case "$1" in
    scurtatura) scurtatura=1; [[ "${2:-}" =~ ^[0-9]+$ ]] && { apasari=$2; shift; } ;;
    captura) captura=1; [[ "${2:-}" =~ ^[0-9]+$ ]] && { apeluri=$2; shift; } ;;
    *) echo "utilizare: bench/wayland.sh [scurtatura [APASARI]] [captura [APELURI]]" >&2; exit 2 ;;
  esac
  shift
done
[ "$scurtatura$captura" = 00 ] && scurtatura=1 captura=1
[ -x build/bin/kolvi-ai ] || { echo "wayland.sh: lipseste build/bin/kolvi-ai (cmake --build build)" >&2; exit 1; }

rc=0
if [ "$scurtatura" = 1 ]; then
  echo "== KDE: Control+Alt+Space -> caseta panoului cu focus ($apasari apasari)"
  scripts/desktop-session --wayland=kde bench/wayland.sh --in-sesiune scurtatura "$apasari" || rc=1
fi
if [ "$captura" = 1 ]; then
  for desktop in kde sway gnome; do
    echo "== $desktop: portalul Screenshot ($apeluri apeluri)"
    KOLVI_SESIUNE_CAPTURA_PERMISA=1 scripts/desktop-session --wayland=$desktop \
      bench/wayland.sh --in-sesiune captura "$apeluri" || rc=1
  done
fi
exit "$rc"
