#!/usr/bin/env bash
# The screen's capture on a busy desktop: a photograph-like window over the whole 1920 x 1200
# screen and a floor plan's line drawing over it (bench/genereaza-ecran.py, shown with xwud),
# then `kolvi-bench-chat ecran` (50 captures to JPEG bytes, the median). Runs itself inside
# scripts/desktop-session.
#   bench/ecran-ocupat.sh [--bin DIR]
set -euo pipefail
. "$(dirname "$0")/sesiune.sh"
in_sesiune "$0" --bin "$bin"

imagini="$HOME/imagini"
python3 "$radacina/bench/genereaza-ecran.py" "$imagini"
xwud -in "$imagini/foto.xwd" &
for _ in $(seq 100); do xwininfo -name foto >/dev/null 2>&1 && break; sleep 0.1; done
xwud -in "$imagini/plan.xwd" &
for _ in $(seq 100); do xwininfo -name plan >/dev/null 2>&1 && break; sleep 0.1; done
sleep 1
"$bin/kolvi-bench-chat" ecran 2>/dev/null
