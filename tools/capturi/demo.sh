# Sourced by the screenshot scripts (capturi.sh, capturi-wayland.sh): the local service on a free
# port with the program pointed at it (`adresa`), and the demo's CAD programs in $lucru/Aplicatii.
# The caller has `lucru`, `pids` and `esec`.
coproc SERVICIU { exec build/bin/serviciu-local 2>"$lucru/serviciu.log"; }
pids+=("$SERVICIU_PID")
read -r -t 30 _ port <&"${SERVICIU[0]}" || esec "serviciul local nu a pornit"
adresa="http://127.0.0.1:$port"
export KOLVI_PORTAL="$adresa" KOLVI_MCP="$adresa" KOLVI_SITE="$adresa"
bench/genereaza-programe.py --demo build/bin/program-cad-proba "$lucru/Aplicatii"
export KOLVI_APLICATII="$lucru/Aplicatii"
mkdir -p "$XDG_CONFIG_HOME/Kolvi-ai"
