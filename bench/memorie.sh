#!/usr/bin/env bash
# Memory of a hidden start, and what the chat costs once shown. Runs itself inside
# scripts/desktop-session (throwaway X display, session bus, keyring and folders).
#   bench/memorie.sh [--bin DIR] [--pornire S] [--runde N]
# 1. kolvi-ai --ascuns against the local service: VmRSS after S seconds (default 10), the
#    five largest mappings, and whether any web engine process exists (there must be none).
# 2. kolvi-bench-chat N times (default 11) with one data folder: time from making the chat
#    view to the page's load finished, the program's VmRSS after it and the engine's helper
#    processes; the median leaves out the first (cold) run.
set -euo pipefail
radacina=$(cd "$(dirname "$0")/.." && pwd)

bin="$radacina/build/bin"
pornire=10
runde=11
while [ $# -gt 0 ]; do
  case "$1" in
    --bin) bin=$(cd "$2" && pwd); shift 2 ;;
    --pornire) pornire=$2; shift 2 ;;
    --runde) runde=$2; shift 2 ;;
    *) echo "utilizare: bench/memorie.sh [--bin DOSAR] [--pornire S] [--runde N]" >&2; exit 2 ;;
  esac
done

if [ -z "${KOLVI_MEMORIE_IN_SESIUNE:-}" ]; then
  export KOLVI_MEMORIE_IN_SESIUNE=1
  exec "$radacina/scripts/desktop-session" "$0" --bin "$bin" --pornire "$pornire" --runde "$runde"
fi

for p in kolvi-ai serviciu-local kolvi-bench-chat; do
  [ -x "$bin/$p" ] || { echo "memorie: lipseste $bin/$p" >&2; exit 1; }
done

coproc SERVICIU { exec "$bin/serviciu-local" 2>/dev/null; }
serviciu=$SERVICIU_PID
program=""
opreste() {
  [ -n "$program" ] && { kill -TERM "$program" 2>/dev/null || true; wait "$program" 2>/dev/null || true; }
  kill -TERM "$serviciu" 2>/dev/null || true
  wait "$serviciu" 2>/dev/null || true
}
trap opreste EXIT
read -r -t 30 cuvant port <&"${SERVICIU[0]}" && [ "$cuvant" = port ] || { echo "memorie: serviciul nu a pornit" >&2; exit 1; }
adresa="http://127.0.0.1:$port"
export KOLVI_PORTAL="$adresa" KOLVI_MCP="$adresa" KOLVI_SITE="$adresa"

"$bin/kolvi-ai" --ascuns >"$HOME/kolvi-ai.out" 2>&1 &
program=$!
sleep "$pornire"
kill -0 "$program" 2>/dev/null || { echo "memorie: kolvi-ai s-a oprit" >&2; cat "$HOME/kolvi-ai.out" >&2; exit 1; }
rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$program/status")
motor=$(pgrep -c -f QtWebEngineProcess || true)
printf 'memorie: kolvi-ai --ascuns dupa %s s: VmRSS %s kB (%s MiB; pragul 100 MiB, tinta 60 MiB)\n' \
  "$pornire" "$rss" "$(awk -v k="$rss" 'BEGIN { printf "%.1f", k / 1024 }')"
printf 'memorie: procese QtWebEngineProcess: %s (trebuie 0)\n' "$motor"
echo 'memorie: cele mai mari zone (Rss kB, fisier):'
awk '/^[0-9a-f]+-[0-9a-f]+ / { nume = ($6 == "" ? "[anonim]" : $6) } /^Rss:/ { s[nume] += $2 }
     END { for (n in s) print s[n], n }' "/proc/$program/smaps" | sort -rn | head -5 | sed 's/^/memorie:   /'
kill -TERM "$program"
wait "$program" 2>/dev/null || true
program=""
kill -TERM "$serviciu" 2>/dev/null || true
wait "$serviciu" 2>/dev/null || true
[ "$motor" = 0 ] || exit 1

timpi=()
for i in $(seq "$runde"); do
  linie=$("$bin/kolvi-bench-chat" 2>/dev/null | grep '^chat:')
  echo "memorie: runda $i: $linie"
  [ "$i" -gt 1 ] && timpi+=("$(sed -E 's/.*incarcat in ([0-9-]+) ms.*/\1/' <<<"$linie")")
done
if [ ${#timpi[@]} -gt 0 ]; then
  mediana=$(printf '%s\n' "${timpi[@]}" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }')
  printf 'memorie: de la vedere la pagina incarcata, cald, mediana a %d runde: %s ms (tinta < 1000 ms)\n' \
    "${#timpi[@]}" "$mediana"
fi
