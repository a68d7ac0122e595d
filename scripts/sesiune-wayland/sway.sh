#!/usr/bin/env bash
# sway 1.7 headless with PipeWire and xdg-desktop-portal-wlr (Screenshot), then the command.
# Runs as the unprivileged session user (see sesiune.sh): sway refuses to start as root.
# The command runs as that user too, so it may write only to the session's folders and to
# /tmp: ctest cannot write its log into a root-owned build folder; run the test binary itself
# (scripts/desktop-session --wayland=sway build/bin/teste-desktop --gtest_filter=Suita.Test).
. "$(dirname "$(readlink -f "$0")")/comun.sh"

export XDG_CURRENT_DESKTOP=sway XDG_SESSION_DESKTOP=sway
export WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=1
printf 'output HEADLESS-1 mode 1920x1080\nxwayland disable\n' > "$KOLVI_SESIUNE/sway.conf"
sway --config "$KOLVI_SESIUNE/sway.conf" >"$jurnal/sway.log" 2>&1 &

# sway names its socket itself (wayland-N) and its IPC socket sway-ipc.<uid>.<pid>.sock.
sway_gata() {
  local s
  WAYLAND_DISPLAY="" SWAYSOCK=""
  for s in "$XDG_RUNTIME_DIR"/wayland-*; do
    [ -S "$s" ] && WAYLAND_DISPLAY=${s##*/}
  done
  for s in "$XDG_RUNTIME_DIR"/sway-ipc.*.sock; do
    [ -S "$s" ] && SWAYSOCK=$s
  done
  [ -n "$WAYLAND_DISPLAY" ] && [ -n "$SWAYSOCK" ] && SWAYSOCK=$SWAYSOCK swaymsg -t get_outputs >/dev/null 2>&1
}
asteapta 20 sway "$jurnal/sway.log" sway_gata || exit 1
export WAYLAND_DISPLAY SWAYSOCK

# xdg-desktop-portal-wlr exits at start without PipeWire.
pipewire >"$jurnal/pipewire.log" 2>&1 &
asteapta 10 pipewire "$jurnal/pipewire.log" test -S "$XDG_RUNTIME_DIR/pipewire-0" || exit 1

portaluri wlr gtk
actualizeaza_activarea SWAYSOCK
porneste_portal /usr/libexec/xdg-desktop-portal-wlr org.freedesktop.impl.portal.desktop.wlr || exit 1

ruleaza_comanda "$@"
