#!/usr/bin/env bash
# The visible program's start to the chat page loaded, against the local service, with a
# paired computer. Runs itself inside scripts/desktop-session (throwaway display, keyring,
# folders).
#   bench/pornire.sh [--runde N]
# Each round starts build/bin/kolvi-ai and times, from the start, the log line "chat: pagina
# incarcata"; the program then ends with SIGTERM. The first round is the cold one (fresh web
# profile); the median is over the others.
set -euo pipefail
runde=11
[ "${1:-}" = --runde ] && runde=$2

. "$(dirname "$0")/sesiune.sh"
in_sesiune "$0" "$@"
serviciu_si_jeton

timpi=()
for i in $(seq "$runde"); do
  rm -f "$jurnal"
  t0=$(date +%s%N)
  "$bin/kolvi-ai" >/dev/null 2>&1 &
  program=$!
  until grep -q "chat: pagina incarcata" "$jurnal" 2>/dev/null; do sleep 0.005; done
  t1=$(date +%s%N)
  kill -TERM "$program"
  wait "$program" || true
  ms=$(( (t1 - t0) / 1000000 ))
  timpi+=("$ms")
  printf 'pornire: runda %d: %d ms\n' "$i" "$ms"
done
kill "$S_PID" 2>/dev/null || true
calde=$(printf '%s\n' "${timpi[@]:1}" | sort -n)
n=$(printf '%s\n' "$calde" | wc -l)
mediana=$(printf '%s\n' "$calde" | sed -n "$(( (n + 1) / 2 ))p")
printf 'pornire: rece %d ms; mediana a %d porniri calde %d ms\n' "${timpi[0]}" "$n" "$mediana"
