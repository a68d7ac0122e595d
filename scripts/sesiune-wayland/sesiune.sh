#!/usr/bin/env bash
# The first process (pid 1) of a Wayland test session's pid namespace, started by porneste:
#   sesiune.sh FOLDER DESKTOP COMMAND [ARG...]
# Makes fresh HOME and XDG folders in FOLDER, starts a private session bus and an unlocked
# gnome-keyring, then runs <DESKTOP>.sh, which starts the desktop and its portals, waits until
# they are ready and execs the command. sway refuses to run as root, so that whole session
# (bus, desktop, command) runs as an unprivileged user (KOLVI_SESIUNE_UTILIZATOR, default nobody).
# Teardown: TERM to every other process of the namespace, up to 2 s, then KILL; unmount the
# document portal's FUSE folder; remove FOLDER.
set -uo pipefail
aici=$(dirname "$(readlink -f "$0")")
radacina=$1 desktop=$2
shift 2

# Every process of the namespace except this one (and zombies, which wait for us to reap them).
altele() {
  local p linie stare
  for p in /proc/[0-9]*; do
    p=${p#/proc/}
    [ "$p" = 1 ] || [ "$p" = "$BASHPID" ] && continue
    read -r linie 2>/dev/null < "/proc/$p/stat" || continue
    stare=${linie##*) }
    [ "${stare%% *}" = Z ] || echo "$p"
  done
}
opreste_tot() {
  local ramase i n ucis=0
  trap - TERM INT HUP
  ramase=$(altele)
  if [ -n "$ramase" ]; then
    kill -TERM $ramase 2>/dev/null
    for i in $(seq 40); do
      ramase=$(altele)
      [ -z "$ramase" ] && break
      sleep 0.05
    done
    if [ -n "$ramase" ]; then
      kill -KILL $ramase 2>/dev/null
      ucis=1
    fi
  fi
  umount -l "$radacina/run/doc" 2>/dev/null
  # A compositor killed before it could clean up leaves Xwayland's lock file and socket in
  # the shared /tmp, holding a pid of this namespace that looks alive from outside.
  if [ "$ucis" = 1 ] && [ -s "$radacina/afisaj" ]; then
    n=$(tr -dc 0-9 < "$radacina/afisaj")
    if [ -n "$n" ] && [ -e "/tmp/.X$n-lock" ]; then
      rm -f "/tmp/.X$n-lock" "/tmp/.X11-unix/X$n"
    fi
  fi
  # xdg-desktop-portal-wlr always saves its screenshots as /tmp/out.png.
  if [ "$desktop" = sway ] && [ -f /tmp/out.png ] && [ /tmp/out.png -nt "$radacina/jurnal" ] \
     && [ "$(stat -c %U /tmp/out.png)" = "$utilizator" ]; then
    rm -f /tmp/out.png
  fi
  rm -rf "$radacina"
}
trap 'opreste_tot; exit 143' TERM INT HUP

export KOLVI_SESIUNE="$radacina"
export HOME="$radacina/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_STATE_HOME="$HOME/.local/state" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$radacina/run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME" "$radacina/jurnal"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS GNOME_KEYRING_CONTROL
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM SWAYSOCK
export XDG_SESSION_TYPE=wayland

ca=()
if [ "$desktop" = sway ]; then
  utilizator=${KOLVI_SESIUNE_UTILIZATOR:-nobody}
  touch "$radacina/jurnal/dbus.log" "$radacina/jurnal/keyring.log"
  chown -R "$utilizator:$(id -gn "$utilizator")" "$radacina"
  ca=(setpriv --reuid="$utilizator" --regid="$(id -g "$utilizator")" --clear-groups)
  export USER="$utilizator" LOGNAME="$utilizator"
fi

export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
"${ca[@]}" dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS" \
  >"$radacina/jurnal/dbus.log" 2>&1 &
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/bus" ] && break; sleep 0.02; done
if [ ! -S "$XDG_RUNTIME_DIR/bus" ]; then
  echo "desktop-session: magistrala D-Bus a sesiunii nu a pornit" >&2
  cat "$radacina/jurnal/dbus.log" >&2
  opreste_tot; exit 1
fi
printf kolvi | "${ca[@]}" gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>>"$radacina/jurnal/keyring.log"

# In the background so that a TERM reaches the trap at once.
"${ca[@]}" "$aici/$desktop.sh" "$@" <&0 &
wait $!
rc=$?
opreste_tot
exit "$rc"
