#!/usr/bin/env bash
# KDE Plasma 5.27 headless: kwin_wayland --virtual (with kglobalaccel inside it) and
# xdg-desktop-portal-kde (GlobalShortcuts, Screenshot, RemoteDesktop), then the command.
# KOLVI_SESIUNE_XWAYLAND=1 adds Xwayland and exports DISPLAY too.
. "$(dirname "$(readlink -f "$0")")/comun.sh"

export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
# Test helpers may use KWin's fake input and take screenshots through KWin's D-Bus API.
export KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1
# xdp-kde saves the Screenshot portal's pictures here; without it the portal answers 1.
mkdir -p "$HOME/Pictures"

# /usr/bin/kwin_wayland carries the file capability cap_sys_resource, which a container's
# bounding set may lack ("Operation not permitted"); a copy has no capabilities.
cp /usr/bin/kwin_wayland "$KOLVI_SESIUNE/kwin_wayland"
argumente=(--virtual --width 1920 --height 1080 --socket wayland-kolvi --no-lockscreen)
if [ "${KOLVI_SESIUNE_XWAYLAND:-0}" = 1 ]; then
  # KWin picks a free X display and runs the program given last with DISPLAY set.
  printf '#!/bin/sh\nprintf %%s "$DISPLAY" > "%s/afisaj"\n' "$KOLVI_SESIUNE" > "$KOLVI_SESIUNE/noteaza-afisaj"
  chmod +x "$KOLVI_SESIUNE/noteaza-afisaj"
  argumente+=(--xwayland "$KOLVI_SESIUNE/noteaza-afisaj")
fi
"$KOLVI_SESIUNE/kwin_wayland" "${argumente[@]}" >"$jurnal/kwin.log" 2>&1 &

kwin_gata() {
  [ -S "$XDG_RUNTIME_DIR/wayland-kolvi" ] && are_numele org.kde.KWin org.kde.kglobalaccel
}
asteapta 30 KWin "$jurnal/kwin.log" kwin_gata || exit 1
export WAYLAND_DISPLAY=wayland-kolvi
if [ "${KOLVI_SESIUNE_XWAYLAND:-0}" = 1 ]; then
  asteapta 30 Xwayland "$jurnal/kwin.log" test -s "$KOLVI_SESIUNE/afisaj" || exit 1
  DISPLAY=$(cat "$KOLVI_SESIUNE/afisaj")
  export DISPLAY
fi

portaluri kde
actualizeaza_activarea KDE_FULL_SESSION KDE_SESSION_VERSION ${DISPLAY:+DISPLAY}
porneste_portal /usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde \
  org.freedesktop.impl.portal.desktop.kde || exit 1

ruleaza_comanda "$@"
