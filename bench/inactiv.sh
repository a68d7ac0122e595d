#!/usr/bin/env bash
# CPU used by the hidden program in two idle minutes, with a paired agent holding its poll
# open at the local service. Runs itself inside scripts/desktop-session (throwaway X display,
# session bus and keyring), because it stores a device token in the keyring.
#   bench/inactiv.sh [--bin DIR] [--pornire S] [--durata S]
# DIR holds kolvi-ai and serviciu-local (default build/bin). Needs python3 for the
# service's control API.
set -euo pipefail
radacina=$(cd "$(dirname "$0")/.." && pwd)

bin="$radacina/build/bin"
pornire=10
durata=120
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin=$(cd "$2" && pwd); shift 2 ;;
    --pornire) pornire=$2; shift 2 ;;
    --durata) durata=$2; shift 2 ;;
    *) echo "utilizare: bench/inactiv.sh [--bin DOSAR] [--pornire S] [--durata S]" >&2; exit 2 ;;
  esac
done

if [ -z "${KOLVI_INACTIV_IN_SESIUNE:-}" ]; then
  export KOLVI_INACTIV_IN_SESIUNE=1
  exec "$radacina/scripts/desktop-session" "$0" --bin "$bin" --pornire "$pornire" --durata "$durata"
fi

for p in kolvi-ai serviciu-local; do
  [ -x "$bin/$p" ] || { echo "inactiv: lipseste $bin/$p" >&2; exit 1; }
done

# The session's HOME is throwaway; the service's request log stays in it.
jurnal_serviciu="$HOME/serviciu-local.log"
coproc SERVICIU { exec "$bin/serviciu-local" --asteptare-ms 55000 2>"$jurnal_serviciu"; }
serviciu=$SERVICIU_PID
program=""
opreste() {
  if [ -n "$program" ]; then
    kill -TERM "$program" 2>/dev/null || true
    wait "$program" 2>/dev/null || true
  fi
  kill -TERM "$serviciu" 2>/dev/null || true
  wait "$serviciu" 2>/dev/null || true
}
trap opreste EXIT
if ! read -r -t 30 cuvant port <&"${SERVICIU[0]}" || [ "$cuvant" != port ]; then
  echo "inactiv: serviciul local nu a pornit" >&2
  cat "$jurnal_serviciu" >&2
  exit 1
fi

# One call of the control API: PATH [JSON BODY]; prints the answer. No proxy: loopback.
control() {
  python3 - "$port" "$@" <<'EOF'
import sys, urllib.request
port, cale = sys.argv[1], sys.argv[2]
corp = sys.argv[3].encode() if len(sys.argv) > 3 else None
cerere = urllib.request.Request(f"http://127.0.0.1:{port}{cale}", data=corp,
                                headers={"Content-Type": "application/json"})
deschizator = urllib.request.build_opener(urllib.request.ProxyHandler({}))
sys.stdout.write(deschizator.open(cerere, timeout=30).read().decode())
EOF
}
interogari() {
  control '/control/raspunsuri?octeti=0' | python3 -c 'import json, sys; print(len(json.load(sys.stdin)["stari"]))'
}
# Ticks of user + system time of the whole process (fields 14 and 15, after the name).
tics() {
  local stare
  stare=$(cat "/proc/$1/stat")
  stare=${stare##*) }
  read -r -a campuri <<<"$stare"
  echo $((campuri[11] + campuri[12]))
}
# Context switches of the live threads: how often the program woke up.
comutari() {
  cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ {s += $2} END {print s + 0}'
}

# The token never reaches standard output or a file: it goes from the service to the keyring.
jeton=$(control /control/jeton '{}' | python3 -c 'import json, sys; print(json.load(sys.stdin)["jeton"])')
printf %s "$jeton" | secret-tool store --label="Kolvi-ai — conectarea calculatorului" \
  service Kolvi-ai/dispozitiv account jeton
unset jeton

adresa="http://127.0.0.1:$port"
export KOLVI_PORTAL="$adresa" KOLVI_MCP="$adresa" KOLVI_SITE="$adresa"
"$bin/kolvi-ai" --ascuns >"$HOME/kolvi-ai.out" 2>&1 &
program=$!

sleep "$pornire"
kill -0 "$program" 2>/dev/null || { echo "inactiv: kolvi-ai s-a oprit la pornire" >&2; cat "$HOME/kolvi-ai.out" >&2; exit 1; }
tics_inainte=$(tics "$program")
comutari_inainte=$(comutari "$program")
interogari_inainte=$(interogari)
sleep "$durata"
tics_dupa=$(tics "$program")
comutari_dupa=$(comutari "$program")
interogari_dupa=$(interogari)

hz=$(getconf CLK_TCK)
tics_folosite=$((tics_dupa - tics_inainte))
printf 'inactiv: kolvi-ai --ascuns, serviciul pe %s, poll tinut 55000 ms\n' "$adresa"
printf 'inactiv: CPU in %s s: %s s (%d tics de %s/s; tinta < 0.2 s)\n' "$durata" \
  "$(awk -v t="$tics_folosite" -v hz="$hz" 'BEGIN { printf "%.2f", t / hz }')" "$tics_folosite" "$hz"
printf 'inactiv: comutari de context in %s s: %d\n' "$durata" $((comutari_dupa - comutari_inainte))
printf 'inactiv: interogari vazute de serviciu: %d in total, %d in cele %s s\n' "$interogari_dupa" \
  $((interogari_dupa - interogari_inainte)) "$durata"

jurnal="${XDG_STATE_HOME:-$HOME/.local/state}/Kolvi-ai/kolvi-desktop.log"
if grep -q "agent: pornit" "$jurnal" 2>/dev/null; then
  echo 'inactiv: jurnalul are "agent: pornit"'
else
  echo "inactiv: jurnalul ($jurnal) nu are \"agent: pornit\"" >&2
  cat "$jurnal" >&2 2>/dev/null || true
  exit 1
fi
