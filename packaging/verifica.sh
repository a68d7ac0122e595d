#!/usr/bin/env bash
# Checks both installable forms the way a user meets them, inside a throwaway desktop
# session (scripts/desktop-session packaging/verifica.sh, run by scripts/test):
#  - the Debian package: lintian, desktop-file-validate and appstreamcli find no error; unpacked
#    into a throwaway root, the program prints its version, starts, names its own path as the
#    callback's handler and logs that it does not update itself;
#  - the app folder ZIP, unpacked into a folder whose name holds a space and an apostrophe:
#    the program starts and registers that path for the callback and the login start; moved
#    after that first run, it registers its new path at the next start.
# Expects build/pachet-deb/*.deb and build/pachet/Kolvi-ai-*.zip (scripts/package).
set -euo pipefail
cd "$(dirname "$0")/.."

deb=$(ls build/pachet-deb/kolvi-ai_*.deb)
zip=$(ls build/pachet/Kolvi-ai-*.zip)
versiune=$(sed -n 's/^inline constexpr char versiune\[\] = "\(.*\)";/\1/p' build/src/generat/Baza/Setari.h)
lucru=$(mktemp -d)
trap 'rm -rf "$lucru"' EXIT
esec() {
  echo "--- jurnal:" >&2; cat "$jurnal" >&2 || true
  echo "--- iesire:" >&2; cat "$lucru/iesire.txt" >&2 || true
  echo "verifica: $*" >&2
  exit 1
}
. scripts/lib/program.sh

# Starts a program hidden and waits for its first log line.
porneste() {
  rm -f "$jurnal"
  "$1" --ascuns >"$lucru/iesire.txt" 2>&1 &
  pid=$!
  asteapta in_jurnal "pornire: Kolvi-ai $versiune"
}

# Ends it as the session does at logout.
opreste() {
  kill -TERM "$pid"
  wait "$pid" || esec "programul a iesit cu $?"
  in_jurnal "iesire" || esec "lipseste iesire din jurnal"
}

echo "verifica: lintian, desktop-file-validate, appstreamcli pe $deb"
lintian --fail-on error "$deb"
dpkg-deb -x "$deb" "$lucru/radacina"
desktop-file-validate "$lucru/radacina/usr/share/applications/kolvi-ai.desktop"
appstreamcli validate --no-net "$lucru"/radacina/usr/share/metainfo/*.metainfo.xml >/dev/null
for m in 16 22 24 32 48 64 128 256; do
  [ -f "$lucru/radacina/usr/share/icons/hicolor/${m}x$m/apps/kolvi-ai.png" ] || esec "lipseste iconita de $m"
done

program="$lucru/radacina/usr/bin/kolvi-ai"
[ "$("$program" --version)" = "kolvi-ai $versiune" ] || esec "versiunea pachetului"
porneste "$program"
asteapta in_jurnal "actualizare: oprita"
grep -qF "Exec=$program %u" "$XDG_DATA_HOME/applications/kolvi-ai.desktop" || esec "schema nu numeste $program"
opreste
echo "verifica: pachetul porneste din $program, actualizarea oprita, schema inregistrata"

dosar="$lucru/Programe de-ale Anei (copie 'noua')"
mkdir -p "$dosar"
unzip -q "$zip" -d "$dosar"
program="$dosar/Kolvi-ai/bin/kolvi-ai"
# A first run of its own: the login start is registered at the first run.
rm -f "$XDG_CONFIG_HOME/Kolvi-ai/kolvi-ai.conf"
rm -f "$XDG_CONFIG_HOME/autostart/kolvi-ai.desktop"
porneste "$program"
citat="\"$program\""
asteapta grep -qF "Exec=$citat --la-login" "$XDG_CONFIG_HOME/autostart/kolvi-ai.desktop"
grep -qF "Exec=$citat %u" "$XDG_DATA_HOME/applications/kolvi-ai.desktop" || esec "schema nu numeste $citat"
opreste
echo "verifica: dosarul aplicatiei porneste din $program si isi inregistreaza calea"

# Moved after its first run: the next start registers the new place.
mv "$dosar" "$dosar mutat"
program="$dosar mutat/Kolvi-ai/bin/kolvi-ai"
porneste "$program"
citat="\"$program\""
asteapta grep -qF "Exec=$citat --la-login" "$XDG_CONFIG_HOME/autostart/kolvi-ai.desktop"
grep -qF "Exec=$citat %u" "$XDG_DATA_HOME/applications/kolvi-ai.desktop" || esec "schema nu numeste $citat"
in_jurnal "pornire-la-login: programul s-a mutat" || esec "mutarea nu e in jurnal"
opreste
echo "verifica: mutat, isi inregistreaza noua cale"
