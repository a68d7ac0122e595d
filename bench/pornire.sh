#!/usr/bin/env bash
# The visible program's start to the chat page loaded, against the local service, with a
# paired computer. Runs itself inside scripts/desktop-session (throwaway display, keyring,
# folders).
#   bench/pornire.sh [--runde N]
# Each round starts build/bin/kolvi-ai and times, from the start, the log line "chat: pagina
# incarcata"; the program then ends with SIGTERM. The first round is the cold one (fresh web
# profile); the median is over the others.
# Then the same number of rounds of the chat coming back to a program that runs without its
# window's process (as after a start with --ascuns, and after the window was let go): kolvi-ai
# --ascuns, its agent started, then a second start (as from the desktop's menu), timed from that
# start to "chat: pagina incarcata"; median of all.
set -euo pipefail
runde=11
[ "${1:-}" = --runde ] && runde=$2

. "$(dirname "$0")/sesiune.sh"
in_sesiune "$0" "$@"
serviciu_si_jeton

mediana() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
asteapta() { until grep -q "$1" "$jurnal" 2>/dev/null; do sleep 0.005; done; }

# One round, in ms: the visible start, or with `inapoi` the second start of a program started
# hidden, to the chat page loaded.
runda() {
  rm -f "$jurnal"
  if [ "${1:-}" = inapoi ]; then
    "$bin/kolvi-ai" --ascuns >/dev/null 2>&1 &
    program=$!
    asteapta "agent: pornit"
  fi
  t0=$(date +%s%N)
  if [ "${1:-}" = inapoi ]; then
    "$bin/kolvi-ai" >/dev/null 2>&1
  else
    "$bin/kolvi-ai" >/dev/null 2>&1 &
    program=$!
  fi
  asteapta "chat: pagina incarcata"
  t1=$(date +%s%N)
  kill -TERM "$program"
  wait "$program" || true
  echo $(( (t1 - t0) / 1000000 ))
}

timpi=()
for i in $(seq "$runde"); do
  timpi+=("$(runda)")
  printf 'pornire: runda %d: %d ms\n' "$i" "${timpi[-1]}"
done
printf 'pornire: rece %d ms; mediana a %d porniri calde %d ms\n' "${timpi[0]}" $(( runde - 1 )) \
  "$(mediana "${timpi[@]:1}")"

inapoi=()
for i in $(seq "$runde"); do
  inapoi+=("$(runda inapoi)")
  printf 'pornire: chatul inapoi, runda %d: %d ms\n' "$i" "${inapoi[-1]}"
done
kill "$S_PID" 2>/dev/null || true
printf 'pornire: chatul inapoi la programul fara fereastra, mediana a %d runde: %d ms\n' "$runde" \
  "$(mediana "${inapoi[@]}")"
