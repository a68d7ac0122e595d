#!/usr/bin/env bash
# Time from the old program's quit to the new version's start line, with the real swap
# (the verified folder copied beside the app folder and checked there, then the script):
# an app folder from scripts/package copied under a folder whose name needs
# quoting, a newer signed copy beside it, the program started hidden, the script started
# as the program starts it, then the program told to quit.
#   bench/schimb-aplicatie.sh [--runde 5]      (after scripts/package; runs in desktop-session)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${KOLVI_IN_SESIUNE:-}" ]; then
  exec env KOLVI_IN_SESIUNE=1 scripts/desktop-session "$0" "$@"
fi
runde=5
[ "${1:-}" = --runde ] && runde=$2
[ -d build/pachet/Kolvi-ai ] || { echo "schimb-aplicatie: ruleaza intai scripts/package" >&2; exit 1; }

for i in $(seq "$runde"); do
  lucru=$(mktemp -d)
  a="$lucru/O'Neil dir/Kolvi-ai" n="$lucru/nou/Kolvi-ai"
  mkdir -p "$(dirname "$a")" "$(dirname "$n")"
  cp -a build/pachet/Kolvi-ai "$a"
  cp -a build/pachet/Kolvi-ai "$n"
  build/bin/semneaza-aplicatia "$a" 0.5.0
  build/bin/semneaza-aplicatia "$n" 9.9.9
  jurnal="$XDG_STATE_HOME/Kolvi-ai/kolvi-desktop.log"
  rm -f "$jurnal"
  "$a/bin/kolvi-ai" --ascuns & pid=$!
  until grep -q "pornire: Kolvi-ai 0.5.0" "$jurnal" 2>/dev/null; do sleep 0.05; done
  python3 - "$a" "$n" "$pid" "$jurnal" <<'PY'
import os, subprocess, sys, time
a, n, pid, jurnal = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
script = subprocess.check_output(["build/bin/kolvi-bench", "script", a, n, str(pid), "9.9.9"]).decode()
subprocess.Popen(["/bin/sh", "-c", script], cwd="/", start_new_session=True)
t0 = time.monotonic()
os.kill(pid, 15)
while "pornire: Kolvi-ai 9.9.9" not in open(jurnal).read():
    time.sleep(0.005)
print(f"schimb-aplicatie: de la iesire la linia de pornire a versiunii noi: {(time.monotonic() - t0) * 1000:.0f} ms")
PY
  wait "$pid" 2>/dev/null || true
  pkill -f "$a/bin/kolvi-ai" || true
  sleep 0.5
  rm -rf "$lucru"
done
