#!/usr/bin/env bash
# weston 10 headless: a native Wayland window only. No seat (no key injection) and no portal
# backend: drive the program over AT-SPI. xdg-desktop-portal is not started; if a client
# activates it, it finds no backend in the session's empty portal folder.
. "$(dirname "$(readlink -f "$0")")/comun.sh"

export XDG_CURRENT_DESKTOP=weston XDG_SESSION_DESKTOP=weston
# --use-pixman: without it nothing is rendered here; --debug lets weston-screenshooter work.
weston --backend=headless-backend.so --use-pixman --width=1920 --height=1080 \
  --socket=wayland-kolvi --debug >"$jurnal/weston.log" 2>&1 &
asteapta 20 weston "$jurnal/weston.log" test -S "$XDG_RUNTIME_DIR/wayland-kolvi" || exit 1
export WAYLAND_DISPLAY=wayland-kolvi

portaluri
actualizeaza_activarea

ruleaza_comanda "$@"
