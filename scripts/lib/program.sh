# Sourced by the scripts that drive the real program in a desktop session (packaging/verifica*.sh,
# tools/capturi/capturi.sh). The caller defines `esec MESAJ`, which says what failed and stops.
jurnal="$XDG_STATE_HOME/Kolvi-ai/kolvi-desktop.log"

in_jurnal() { grep -qF -- "$1" "$jurnal"; }

# Retries a command every 0.1 s for up to 30 s; asteapta_mult, for slow steps, up to 2 minutes.
asteapta() { asteapta_zecimi 300 "$@"; }
asteapta_mult() { asteapta_zecimi 1200 "$@"; }
asteapta_zecimi() {
  local zecimi=$1
  shift
  for _ in $(seq "$zecimi"); do
    "$@" 2>/dev/null && return 0
    sleep 0.1
  done
  esec "n-a venit: $*"
}
