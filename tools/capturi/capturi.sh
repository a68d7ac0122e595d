#!/usr/bin/env bash
# Makes the manual's screenshots inside a throwaway desktop session (scripts/capturi): the main
# window not connected and connected, the programs window and the quick question, each in light
# and dark, with the real program against the local service and the demo Archicad 27.
#   tools/capturi/capturi.sh DOSAR_IESIRE
set -euo pipefail
cd "$(dirname "$0")/../.."
iesire=$1
mkdir -p "$iesire"
lucru=$(mktemp -d)
pids=()
curata() { # waits only for what it started: the session's window manager is a child too
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$lucru"
}
trap curata EXIT
esec() { echo "capturi: $*" >&2; exit 1; }
. scripts/lib/program.sh
fereastra() { xdotool search --onlyvisible --name "^$1\$" | head -1; }
are_fereastra() { [ -n "$(fereastra "$1")" ]; }
fara_fereastra() { [ -z "$(fereastra "$1")" ]; }
activa() { [ "$(xdotool getactivewindow)" = "$1" ]; }
# The quick question's panel: named like the main window, and not it.
panou() { xdotool search --onlyvisible --name "^Kolvi-ai\$" | grep -vx "$principala" | head -1; }
are_panou() { [ -n "$(panou)" ]; }
# The shortcut, until the panel shows. In this session the first opening after a start now and
# then loses the focus to the main window at once, and the panel hides again.
deschide_panoul() {
  for _ in 1 2 3; do
    xdotool key ctrl+alt+space
    for _ in $(seq 20); do are_panou && return 0; sleep 0.1; done
  done
  esec "panoul intrebarii rapide nu ramane deschis"
}
captura() { # WINDOW NAME
  sleep 1.5 # the last frame drawn and flushed
  xwd -id "$1" -silent | tools/capturi/xwd-png.py "$iesire/$2.png"
  echo "capturi: $iesire/$2.png"
}

# The local service, the demo program and sample projects.
. tools/capturi/demo.sh
# xdotool types a letter missing from the keyboard map by mapping a key to it for an instant,
# and the program may look the key up after the map was put back: the letter is lost. The
# Romanian letters get keys of their own.
xmodmap -e "keycode 247 = abreve Abreve" -e "keycode 248 = acircumflex Acircumflex" \
  -e "keycode 249 = icircumflex Icircumflex" -e "keycode 250 = U0219 U0218" -e "keycode 251 = U021B U021A"

runda() { # MODE (luminos | intunecat)
  local mod=$1 schema=0 program portal
  [ "$mod" = intunecat ] && schema=1
  build/bin/portal-aspect "$schema" >"$lucru/portal.txt" &
  portal=$!
  pids+=("$portal")
  asteapta grep -q gata "$lucru/portal.txt"

  # Not connected: the main window, the programs window, the quick question.
  secret-tool clear service Kolvi-ai/dispozitiv account jeton || true
  printf "[General]\nDosarePermise=%s\n" "$HOME/Documente/Proiecte birou" > "$XDG_CONFIG_HOME/Kolvi-ai/kolvi-ai.conf"
  mkdir -p "$HOME/Documente/Proiecte birou"
  rm -f "$jurnal"
  build/bin/kolvi-ai >/dev/null 2>&1 &
  program=$!
  pids+=("$program")
  asteapta are_fereastra Kolvi-ai
  local principala
  principala=$(fereastra Kolvi-ai)
  captura "$principala" "fereastra-neconectat-$mod"

  xdotool mousemove --window "$principala" 890 21 click 1
  asteapta are_fereastra "Programe CAD — Kolvi-ai"
  local programe
  programe=$(fereastra "Programe CAD — Kolvi-ai")
  # Placed over the main window, openbox in Xvfb leaves a second window of the same program
  # undrawn until it moves; a user's desktop does not need this.
  xdotool windowmove "$programe" 40 40
  captura "$programe" "programe-$mod"
  xdotool windowactivate --sync "$programe" key alt+F4
  asteapta fara_fereastra "Programe CAD — Kolvi-ai"
  # The panel hides when it loses the focus: the window manager's own move of the focus after
  # the close must be over before the shortcut, as it is at a person's pace.
  xdotool windowactivate --sync "$principala"
  asteapta activa "$principala"

  deschide_panoul
  asteapta activa "$(panou)"
  xdotool type --delay 15 "Ce grosime minimă cere normativul pentru un perete exterior?"
  captura "$(panou)" "intrebare-rapida-$mod"
  xdotool key Escape
  kill -TERM "$program"
  wait "$program" || true

  # Connected: the chat.
  curl -s -X POST -H 'Content-Type: application/json' -d '{"nume":"Birou Ana"}' "$adresa/control/jeton" |
    python3 -c 'import json,sys; sys.stdout.write(json.load(sys.stdin)["jeton"])' |
    secret-tool store --label=Kolvi-ai service Kolvi-ai/dispozitiv account jeton
  rm -f "$jurnal"
  build/bin/kolvi-ai >/dev/null 2>&1 &
  program=$!
  pids+=("$program")
  asteapta in_jurnal "chat: pagina incarcata"
  captura "$(fereastra Kolvi-ai)" "fereastra-conectat-$mod"
  kill -TERM "$program"
  wait "$program" || true
  kill "$portal"
  wait "$portal" 2>/dev/null || true
}

runda luminos
runda intunecat
