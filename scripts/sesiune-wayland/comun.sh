# Helpers for the desktop scripts (kde.sh, gnome.sh, sway.sh, weston.sh), sourced by them.
# They run inside the session made by sesiune.sh: HOME, XDG_* and the session bus are set,
# KOLVI_SESIUNE is the session folder, KOLVI_SESIUNE_JURNAL (default: the folder's jurnal/,
# removed at the end) receives each program's output.
set -uo pipefail
jurnal=${KOLVI_SESIUNE_JURNAL:-$KOLVI_SESIUNE/jurnal}
mkdir -p "$jurnal"
inceput=$(date +%s%N)

# Whether NAME has an owner on the session bus.
are_nume() {
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.NameHasOwner "$1" 2>/dev/null | grep -q true
}
# Whether all NAMEs have owners.
are_numele() {
  local n
  for n; do are_nume "$n" || return 1; done
}

# asteapta SECONDS WHAT LOG CHECK [ARG...]: polls CHECK until it succeeds; when time is up
# says that WHAT did not start, shows the end of LOG and fails.
asteapta() {
  local secunde=$1 ce=$2 log=$3
  shift 3
  local pana=$(( $(date +%s%N) + secunde * 1000000000 ))
  while [ "$(date +%s%N)" -lt "$pana" ]; do
    if "$@"; then
      [ "${KOLVI_SESIUNE_DETALII:-0}" = 1 ] && echo "desktop-session: $ce gata la $(scurs) s" >&2
      return 0
    fi
    sleep 0.05
  done
  echo "desktop-session: $ce nu a pornit în $secunde s" >&2
  [ -f "$log" ] && tail -n 30 "$log" >&2
  return 1
}

# Seconds since the start of the desktop script, for the ready message.
scurs() {
  local ns=$(( $(date +%s%N) - inceput ))
  printf '%d.%02d' $(( ns / 1000000000 )) $(( ns % 1000000000 / 10000000 ))
}

# portaluri NAME...: a session folder with only these backends' *.portal files, for
# XDG_DESKTOP_PORTAL_DIR. xdg-desktop-portal falls back to any installed backend for an
# interface the desktop's own lacks; with only the desktop's files it cannot.
portaluri() {
  local n
  export XDG_DESKTOP_PORTAL_DIR="$KOLVI_SESIUNE/portaluri"
  mkdir -p "$XDG_DESKTOP_PORTAL_DIR"
  for n; do
    if [ -f "/usr/share/xdg-desktop-portal/portals/$n.portal" ]; then
      cp "/usr/share/xdg-desktop-portal/portals/$n.portal" "$XDG_DESKTOP_PORTAL_DIR/"
    fi
  done
}

# porneste_portal BACKEND-PATH BACKEND-BUS-NAME: the desktop's backend, then
# xdg-desktop-portal itself; returns when org.freedesktop.portal.Desktop is owned.
porneste_portal() {
  "$1" >"$jurnal/${1##*/}.log" 2>&1 &
  asteapta 20 "${1##*/}" "$jurnal/${1##*/}.log" are_nume "$2" || return 1
  /usr/libexec/xdg-desktop-portal >"$jurnal/xdg-desktop-portal.log" 2>&1 &
  asteapta 20 xdg-desktop-portal "$jurnal/xdg-desktop-portal.log" are_nume org.freedesktop.portal.Desktop
}

# Hands the session's variables to services the bus starts later (the a11y bus, the
# document portal, ...).
actualizeaza_activarea() {
  dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP \
    XDG_SESSION_TYPE XDG_DESKTOP_PORTAL_DIR "$@" 2>>"$jurnal/dbus.log"
}

# The last step: the variables the program under test needs, then the command itself.
ruleaza_comanda() {
  export QT_QPA_PLATFORM=wayland
  # The web engine refuses to run as root with its sandbox on; this session is for tests only.
  export QTWEBENGINE_DISABLE_SANDBOX=1
  if [ "${KOLVI_SESIUNE_DETALII:-0}" = 1 ]; then
    echo "desktop-session: $XDG_CURRENT_DESKTOP gata în $(scurs) s (WAYLAND_DISPLAY=$WAYLAND_DISPLAY${DISPLAY:+ DISPLAY=$DISPLAY})" >&2
  fi
  exec "$@"
}
