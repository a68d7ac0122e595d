#!/usr/bin/env bash
# What the chat costs in the real program, and what is left once it is let go. Runs itself
# inside scripts/desktop-session (throwaway display, session bus, keyring and folders).
#   bench/memorie-chat.sh [--bin DIR]      KOLVI_ZONE=1: also the largest mappings once let go
# 1. kolvi-ai shown, against the local service with a paired computer: 5 s after "chat: pagina
#    incarcata", the VmRSS of the program and of every process below it (its window's process and
#    the web engine's), their sum, and the sum of their PSS (a page several of them map counted
#    once).
# 2. The window closed; the program runs under libfaketime, whose clock is then moved 31 minutes
#    ahead: once "chat: eliberat …" is logged (the window's process ends, and the engine's with
#    it) and 15 s more have passed, the same figures.
# 3. Started again, the window shows the chat anew: the time to "chat: pagina incarcata" (under
#    libfaketime, which slows every clock read; bench/pornire.sh times the same without it).
set -euo pipefail
. "$(dirname "$0")/sesiune.sh"
in_sesiune "$0" --bin "$bin"
serviciu_si_jeton
program=""
trap '[ -n "$program" ] && kill -TERM "$program" 2>/dev/null; kill "$S_PID" 2>/dev/null || true' EXIT
ceas="$HOME/.ceas"
echo "+0" >"$ceas"

asteapta() {
  for _ in $(seq 600); do grep -qF "$1" "$jurnal" 2>/dev/null && return 0; sleep 0.1; done
  echo "memorie-chat: n-a venit \"$1\"" >&2
  exit 1
}

# VmRSS in kB of the program and of each process below it, on one line, then their sum.
masoara() {
  for x in $(ps -e -o pid=); do awk -v x=$x '/^Pss:/ {print x, $2}' /proc/$x/smaps_rollup 2>/dev/null || true; done >"$HOME/pss"
  ps -e -o pid=,ppid=,rss=,comm= | awk -v p="$program" -v eticheta="$1" '
    FILENAME ~ /pss$/ { pss[$1] = $2; next }
    { parinte[$1] = $2; rss[$1] = $3; nume[$1] = $4 }
    END {
      tp = pss[p]; total = rss[p]; linie = "kolvi-ai " rss[p]; n = 0
      for (x in parinte) {
        for (y = parinte[x]; y > 1 && y != p; y = parinte[y]) {}
        if (y == p) { tp += pss[x]; total += rss[x]; n++; linie = linie ", " nume[x] " " rss[x] }
      }
      printf "memorie-chat: %s: %s kB; %d procese sub program; in total %.1f MiB (PSS %.1f MiB)\n", eticheta, linie, n, total / 1024, tp / 1024
    }' "$HOME/pss" -
}

LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1 FAKETIME_TIMESTAMP_FILE="$ceas" \
  FAKETIME_CACHE_DURATION=1 "$bin/kolvi-ai" >"$HOME/kolvi-ai.out" 2>&1 &
program=$!
asteapta "chat: pagina incarcata"
sleep 5
masoara "chatul aratat"

wmctrl -c Kolvi-ai
sleep 2
echo "+1900" >"$ceas"
# An idle program sleeps in poll() for as long as its next timer said; under libfaketime its
# timers see the moved clock only once it wakes: a connection to its instance socket wakes it.
soclu=$(find "$XDG_RUNTIME_DIR" -name kolvi-ai.soclu | head -1)
for _ in $(seq 60); do
  grep -qF "chat: eliberat" "$jurnal" && break
  python3 -c 'import socket, sys; s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.close()' "$soclu"
  sleep 1
done
asteapta "chat: eliberat"
sleep 15
masoara "chatul eliberat"
[ -n "${KOLVI_ZONE:-}" ] && awk '/^[0-9a-f]+-[0-9a-f]+ / { nume = ($6 == "" ? "[anonim]" : $6) } /^Rss:/ { s[nume] += $2 } END { for (n in s) print s[n], n }' "/proc/$program/smaps" | sort -rn | head -12

t0=$(date +%s%N)
LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1 FAKETIME_TIMESTAMP_FILE="$ceas" \
  "$bin/kolvi-ai" >/dev/null 2>&1
for _ in $(seq 6000); do [ "$(grep -c "chat: pagina incarcata" "$jurnal")" -ge 2 ] && break; sleep 0.005; done
[ "$(grep -c "chat: pagina incarcata" "$jurnal")" -ge 2 ] || { echo "memorie-chat: chatul nu s-a incarcat din nou" >&2; exit 1; }
t1=$(date +%s%N)
printf 'memorie-chat: chatul din nou, de la a doua pornire la pagina incarcata: %d ms\n' $(( (t1 - t0) / 1000000 ))
