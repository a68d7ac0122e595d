# Sourced by the benchmarks that drive the real program in a throwaway desktop session. Sets
# `radacina` (the project) and `bin` (its programs: build/bin, or DIR when the benchmark's
# arguments start with `--bin DIR`).
radacina=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin="$radacina/build/bin"
if [ "${1:-}" = --bin ]; then bin=$(cd "$2" && pwd); fi

# Runs the calling benchmark again inside scripts/desktop-session, unless it already runs there.
#   in_sesiune "$0" ARG...
in_sesiune() {
  if [ -z "${KOLVI_SESIUNE_BANC:-}" ]; then
    KOLVI_SESIUNE_BANC=1 exec "$radacina/scripts/desktop-session" "$@"
  fi
}

# Starts the local service (coprocess S), points the program at it and pairs the computer in the
# session's keyring; `jurnal` is the program's log.
serviciu_si_jeton() {
  coproc S { exec "$bin/serviciu-local" 2>/dev/null; }
  read -r _ port <&"${S[0]}"
  adresa=http://127.0.0.1:$port
  export KOLVI_PORTAL=$adresa KOLVI_MCP=$adresa KOLVI_SITE=$adresa
  local jeton
  jeton=$(curl -s -X POST -d '{}' "$adresa/control/jeton" |
    python3 -c 'import json,sys;print(json.load(sys.stdin)["jeton"])')
  printf %s "$jeton" | secret-tool store --label=Kolvi-ai service Kolvi-ai/dispozitiv account jeton
  jurnal="$XDG_STATE_HOME/Kolvi-ai/kolvi-desktop.log"
}
