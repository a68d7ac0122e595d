#!/usr/bin/env bash
# GNOME 43 headless: gnome-shell --headless with a private system bus, xdg-desktop-portal-gnome
# and gsd-media-keys (which fires custom shortcuts), then the command.
# KOLVI_SESIUNE_CAPTURA_PERMISA=1 stores the screenshot permission first; without it the
# Screenshot portal shows gnome-shell's "Allow screenshots?" dialog and never answers.
. "$(dirname "$(readlink -f "$0")")/comun.sh"

export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_DESKTOP=gnome

# gnome-shell dies at start without a system bus; an empty private one is enough.
cat > "$KOLVI_SESIUNE/magistrala-sistem.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$XDG_RUNTIME_DIR/magistrala-sistem</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$KOLVI_SESIUNE/magistrala-sistem.conf" --nofork --nopidfile \
  >"$jurnal/dbus-sistem.log" 2>&1 &
asteapta 10 "magistrala de sistem" "$jurnal/dbus-sistem.log" \
  test -S "$XDG_RUNTIME_DIR/magistrala-sistem" || exit 1
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/magistrala-sistem"

gnome-shell --headless --wayland --no-x11 --wayland-display wayland-kolvi \
  --virtual-monitor 1920x1080 >"$jurnal/gnome-shell.log" 2>&1 &
shell=$!

# gnome-shell 43 forks ibus-daemon with a JavaScript child_setup callback; now and then the
# forked child deadlocks before exec and the shell waits for it for ever. A child of the
# shell that is still gnome-shell after 2 s is such a child: end it, the shell logs
# "Failed to launch ibus-daemon" and goes on.
paznic() {
  local exe c f copii lista
  exe=$(readlink "/proc/$shell/exe")
  local -A de_cand=()
  while kill -0 "$shell" 2>/dev/null; do
    copii=""
    for f in /proc/"$shell"/task/*/children; do
      lista=()
      read -r -a lista 2>/dev/null < "$f"
      copii+=" ${lista[*]}"
    done
    for c in $copii; do
      if [ "/proc/$c/exe" -ef "$exe" ]; then
        de_cand[$c]=$(( ${de_cand[$c]:-0} + 1 ))
        if [ "${de_cand[$c]}" -ge 4 ]; then
          kill -KILL "$c" 2>/dev/null
          echo "desktop-session: copilul blocat $c al gnome-shell a fost oprit" >>"$jurnal/gnome-shell.log"
        fi
      fi
    done
    sleep 0.5
  done
}
paznic &

export WAYLAND_DISPLAY=wayland-kolvi
asteapta 60 gnome-shell "$jurnal/gnome-shell.log" are_nume org.gnome.Shell.Screenshot || exit 1

# The portal backend and gsd-media-keys start while the overview closes (about 1 s).
portaluri gnome gnome-shell gtk
actualizeaza_activarea DBUS_SYSTEM_BUS_ADDRESS
/usr/libexec/xdg-desktop-portal-gnome >"$jurnal/xdg-desktop-portal-gnome.log" 2>&1 &
/usr/libexec/gsd-media-keys >"$jurnal/gsd-media-keys.log" 2>&1 &

# The shell opens its overview at start; typed keys would land in its search field.
prezentare() {
  gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell \
    -m org.freedesktop.DBus.Properties.Get org.gnome.Shell OverviewActive 2>/dev/null
}
asteapta 10 "prezentarea gnome-shell" "$jurnal/gnome-shell.log" eval 'prezentare | grep -q true' || exit 1
gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell -m org.freedesktop.DBus.Properties.Set \
  org.gnome.Shell OverviewActive '<false>' >/dev/null
asteapta 10 "închiderea prezentării" "$jurnal/gnome-shell.log" eval 'prezentare | grep -q false' || exit 1

asteapta 20 xdg-desktop-portal-gnome "$jurnal/xdg-desktop-portal-gnome.log" \
  are_nume org.freedesktop.impl.portal.desktop.gnome || exit 1
/usr/libexec/xdg-desktop-portal >"$jurnal/xdg-desktop-portal.log" 2>&1 &
asteapta 20 xdg-desktop-portal "$jurnal/xdg-desktop-portal.log" are_nume org.freedesktop.portal.Desktop || exit 1
if [ "${KOLVI_SESIUNE_CAPTURA_PERMISA:-0}" = 1 ]; then
  gdbus call --session -d org.freedesktop.impl.portal.PermissionStore \
    -o /org/freedesktop/impl/portal/PermissionStore \
    -m org.freedesktop.impl.portal.PermissionStore.SetPermission screenshot true screenshot '' "['yes']" \
    >/dev/null || exit 1
fi

asteapta 20 gsd-media-keys "$jurnal/gsd-media-keys.log" are_nume org.gnome.SettingsDaemon.MediaKeys || exit 1

ruleaza_comanda "$@"
