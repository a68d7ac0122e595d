#!/usr/bin/env bash
# A download against a hostile service: a 4 GiB answer as fast as loopback goes and an endless
# one that drips a byte every 20 s. Prints how long each took to be stopped, what it answered, and the peak
# resident memory of the downloading process.
#   bench/descarcare.sh [DIR]      (DIR holds kolvi-bench and serviciu-local, default build/bin)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/bin}
lucru=$(mktemp -d)
trap 'kill "$SERVICIU_PID" 2>/dev/null || true; rm -rf "$lucru"' EXIT
coproc SERVICIU { exec "$bin/serviciu-local" 2>"$lucru/serviciu.log"; }
read -r -t 30 cuvant port <&"${SERVICIU[0]}"
[ "$cuvant" = port ] || { echo "descarcare: serviciul nu a pornit" >&2; exit 1; }
defect() {
  curl -sf -X POST -H 'Content-Type: application/json' -d "$1" "http://127.0.0.1:$port/control/defect" >/dev/null
}
# 4 GiB as fast as loopback goes (the local service's endless answer is chunked and slow). Sent as a
# package is, uncompressed: the service compresses text bodies, which would time its compressor.
for flux in '{"marime": 4294967296}' '{"marime": -1, "bucata": 1, "pauza_ms": 20000}'; do
  defect '{"cale": "/control/ecou", "de": 1, "tip": "application/zip", "flux": '"$flux"'}'
  echo "flux $flux"
  "$bin/kolvi-bench" descarca "http://127.0.0.1:$port/control/ecou" "$lucru/pachet.zip"
done
