#!/usr/bin/env bash
# Checks that the app folder carries everything beyond the base set (packaging/baza.txt), inside a
# throwaway desktop session (scripts/desktop-session packaging/verifica-dosar.sh, run by scripts/test):
#  - in a throwaway root that holds only the base set's Debian packages (their files as dpkg
#    installed them), a shell and coreutils for the update's swap, and nothing of Qt: the app
#    folder's program starts hidden and says it runs on its own Qt, shows its window when started
#    again, loads the chat page from the local service and gets the bridge's answer there, then
#    updates itself to a newer signed folder from the service's catalog and starts as that version;
#  - on this computer, which has Qt 6 installed, with variables that point at the system's Qt:
#    the program and its web engine processes map only the folder's Qt libraries.
# The updater's first check comes a minute after the start: the program in the root runs under
# libfaketime, whose clock the check moves ahead instead of waiting.
# Expects build/pachet/Kolvi-ai-*.zip (scripts/package).
set -euo pipefail
cd "$(dirname "$0")/.."

zip=$(ls build/pachet/Kolvi-ai-*.zip)
lucru=$(mktemp -d)
program_pid="" serviciu_pid=""
curata() {
  for p in $program_pid; do kill -TERM "$p" 2>/dev/null || true; done
  [ -n "$serviciu_pid" ] && kill "$serviciu_pid" 2>/dev/null || true
  pkill -f "$lucru/|^/home/ana/Kolvi-ai/" 2>/dev/null || true
  rm -rf "$lucru"
}
trap curata EXIT
esec() {
  echo "--- jurnal:" >&2; cat "$jurnal" >&2 || true
  echo "--- iesire:" >&2; cat "$lucru"/iesire*.txt >&2 || true
  echo "verifica-dosar: $*" >&2
  exit 1
}
. scripts/lib/program.sh

# The Qt libraries a process has mapped, one path per line.
qt_mapat() { awk '$6 ~ /libQt6/ {print $6}' "/proc/$1/maps" | sort -u; }

# Every process of the program (and its web engine) maps Qt only from the folder given.
doar_qt_din() {
  local dosar=$1 p gasite=0
  for p in $(pgrep -f "$2"); do
    gasite=$((gasite + 1))
    if qt_mapat "$p" | grep -v "^$dosar/lib/"; then
      esec "procesul $p ($(tr '\0' ' ' <"/proc/$p/cmdline")) mapeaza Qt din afara dosarului"
    fi
  done
  [ "$gasite" -gt 1 ] || esec "lipsesc procesele motorului web"
}

# The local service, a paired computer, and a chat page that shows the bridge's answer to the service.
coproc S { exec build/bin/serviciu-local 2>/dev/null; }
serviciu_pid=$S_PID
read -r _ port <&"${S[0]}"
adresa=http://127.0.0.1:$port
export KOLVI_PORTAL=$adresa KOLVI_MCP=$adresa KOLVI_SITE=$adresa
jeton=$(curl -sf -X POST -d '{}' "$adresa/control/jeton" | python3 -c 'import json,sys;print(json.load(sys.stdin)["jeton"])')
printf %s "$jeton" | secret-tool store --label=Kolvi-ai service Kolvi-ai/dispozitiv account jeton
pagina='<!doctype html><meta charset="utf-8"><title>Kolvi-ai</title><p>Chat</p><script>
window.KOLVI.Jeton().then(function (t) {
  fetch("/control/primite", {method: "POST", headers: {"Content-Type": "application/json"},
                             body: JSON.stringify({punte: t})});
});</script>'
python3 -c 'import json,sys; print(json.dumps({"cale": "/asistent", "html": sys.argv[1]}))' "$pagina" |
  curl -sf -X POST -H "Content-Type: application/json" --data-binary @- "$adresa/control/pagina" >/dev/null
punte_a_raspuns() {
  curl -sf "$adresa/control/raspunsuri" |
    python3 -c 'import json,sys; p=json.load(sys.stdin)["primite"]; sys.exit(0 if any("jeton" in str(o.get("punte","")) for o in p if o) else 1)'
}

versiune=$(unzip -p "$zip" Kolvi-ai/semnatura/manifest.json | python3 -c 'import json,sys;print(json.load(sys.stdin)["versiune"])')
nou="$versiune.1"

# A newer signed folder in the service's catalog: the same files, signed as the next version.
unzip -q "$zip" -d "$lucru/nou"
# A seed of another key is refused: the folder would be refused by the program it is meant for.
printf '%064d\n' 7 >"$lucru/alta-samanta"
if build/bin/semneaza-aplicatia "$lucru/nou/Kolvi-ai" "$nou" "$lucru/alta-samanta" 2>"$lucru/iesire-cheie.txt"; then
  esec "semneaza-aplicatia a semnat cu alta cheie"
fi
grep -q "nu e cea cu care verifica programul" "$lucru/iesire-cheie.txt" || esec "refuzul cheii straine"
build/bin/semneaza-aplicatia "$lucru/nou/Kolvi-ai" "$nou" >/dev/null
(cd "$lucru/nou" && zip -qry ../nou.zip Kolvi-ai)
python3 -c 'import base64,json,sys; print(json.dumps({"versiune": sys.argv[1], "zip_base64": base64.b64encode(open(sys.argv[2],"rb").read()).decode()}))' \
  "$nou" "$lucru/nou.zip" | curl -sf -X POST -H "Content-Type: application/json" --data-binary @- "$adresa/control/aplicatie" >/dev/null
rm -rf "$lucru/nou" "$lucru/nou.zip"

# The throwaway root: the base set's files, the usr-merged layout of the distributions of today.
radacina=$lucru/radacina
mkdir -p "$radacina/usr/bin" "$radacina/usr/sbin" "$radacina/usr/lib" "$radacina/usr/lib64" \
         "$radacina/etc" "$radacina/home/ana" "$radacina/run/user/0" "$radacina/tmp"
for d in bin sbin lib lib64; do ln -s "usr/$d" "$radacina/$d"; done
packaging/dosar-aplicatie.py --fisiere-de-baza dash coreutils | sed 's|^/||' |
  tar -C / --no-recursion -cf - -T - | tar -C "$radacina" --keep-directory-symlink -xf -
[ -z "$(find "$radacina" -name 'libQt*' -print -quit)" ] || esec "radacina are Qt"
printf 'root:x:0:0:root:/home/ana:/bin/sh\n' >"$radacina/etc/passwd"
printf 'root:x:0:\n' >"$radacina/etc/group"
[ ! -f /etc/machine-id ] || cp /etc/machine-id "$radacina/etc/"
mkdir -p "$radacina/opt/faketime"
cp /usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1 "$radacina/opt/faketime/"
echo "+0" >"$radacina/home/ana/.ceas"
unzip -q "$zip" -d "$radacina/home/ana"
echo "verifica-dosar: radacina de baza, $(du -sm "$radacina" | cut -f1) MB, fara Qt"

magistrala=${DBUS_SESSION_BUS_ADDRESS#unix:path=}
magistrala=${magistrala%%,*}
in_radacina() {
  bwrap --die-with-parent --bind "$radacina" / --dev /dev --proc /proc --ro-bind /sys /sys \
    --bind /tmp/.X11-unix /tmp/.X11-unix --bind "$magistrala" "$magistrala" \
    --bind "$XDG_RUNTIME_DIR" /run/user/0 \
    --setenv HOME /home/ana --setenv XDG_CONFIG_HOME /home/ana/.config \
    --setenv XDG_DATA_HOME /home/ana/.local/share --setenv XDG_STATE_HOME /home/ana/.local/state \
    --setenv XDG_CACHE_HOME /home/ana/.cache --setenv XDG_RUNTIME_DIR /run/user/0 \
    --setenv PATH /usr/bin --setenv LD_PRELOAD /opt/faketime/libfaketime.so.1 \
    --setenv FAKETIME_TIMESTAMP_FILE /home/ana/.ceas --setenv FAKETIME_CACHE_DURATION 1 \
    "$@"
}
jurnal=$radacina/home/ana/.local/state/Kolvi-ai/kolvi-desktop.log
program=/home/ana/Kolvi-ai/bin/kolvi-ai

in_radacina "$program" --ascuns >"$lucru/iesire1.txt" 2>&1 &
program_pid=$!
asteapta in_jurnal "pornire: Kolvi-ai $versiune"
asteapta in_jurnal "forma: dosar de aplicatie (/home/ana/Kolvi-ai), Qt 6"
in_jurnal "), Qt $(qtpaths6 --qt-version 2>/dev/null || echo 6) din dosar" || esec "nu ruleaza pe Qt-ul din dosar"
# Signed with this build's throwaway key, it says so.
in_jurnal "actualizare: cheia de verificare e una de proba, facuta la compilare" || esec "cheia de proba nu e in jurnal"
echo "verifica-dosar: in radacina porneste ascuns, pe Qt-ul din dosar"

# The updater's minute passes; started again, the program shows its window with the chat.
echo "+70" >"$radacina/home/ana/.ceas"
in_radacina "$program" >"$lucru/iesire2.txt" 2>&1 || esec "a doua pornire a iesit cu $?"
asteapta in_jurnal "chat: pagina incarcata"
asteapta punte_a_raspuns
echo "verifica-dosar: fereastra arata chatul, puntea raspunde"

asteapta_mult in_jurnal "actualizare: $nou verificata, gata de pus"
# Closing the window puts the prepared version in place and starts it hidden.
wmctrl -c Kolvi-ai
asteapta_mult in_jurnal "pornire: Kolvi-ai $nou"
nou_pid=$(pgrep -f "^$program --ascuns" | head -1)
[ -n "$nou_pid" ] || esec "versiunea noua nu ruleaza"
program_pid="$program_pid $nou_pid"
[ "$(python3 -c 'import json,sys;print(json.load(open(sys.argv[1]))["versiune"])' \
     "$radacina/home/ana/Kolvi-ai/semnatura/manifest.json")" = "$nou" ] || esec "dosarul nu e versiunea noua"
[ ! -e "$radacina/home/ana/Kolvi-ai.vechi" ] || esec "a ramas copia veche"
echo "verifica-dosar: s-a actualizat singur la $nou, in radacina"
kill -TERM "$nou_pid"
for _ in $(seq 100); do kill -0 "$nou_pid" 2>/dev/null || break; sleep 0.1; done

# On this computer, with variables that would bring in the system's Qt.
unzip -q "$zip" -d "$lucru/gazda"
jurnal="$XDG_STATE_HOME/Kolvi-ai/kolvi-desktop.log"
rm -f "$jurnal"
QT_PLUGIN_PATH=/usr/lib/x86_64-linux-gnu/qt6/plugins LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu \
  QTWEBENGINEPROCESS_PATH=/usr/lib/qt6/libexec/QtWebEngineProcess \
  "$lucru/gazda/Kolvi-ai/bin/kolvi-ai" >"$lucru/iesire3.txt" 2>&1 &
program_pid=$!
asteapta in_jurnal "chat: pagina incarcata"
in_jurnal "forma: dosar de aplicatie ($lucru/gazda/Kolvi-ai), Qt" || esec "forma lipseste din jurnal"
doar_qt_din "$lucru/gazda/Kolvi-ai" "$lucru/gazda/Kolvi-ai/"
echo "verifica-dosar: langa Qt-ul sistemului, programul si motorul web mapeaza doar Qt-ul din dosar"
kill -TERM "$program_pid"
wait "$program_pid" || esec "programul a iesit cu $?"
program_pid=""
