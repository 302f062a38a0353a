#!/usr/bin/env bash
# The program started where no display can be reached: DISPLAY unset, garbage or naming a
# display that does not exist, WAYLAND_DISPLAY naming a socket nobody listens on, a platform
# that does not exist. Each ends at once with status 1 (no abort, no core) and one line on
# standard error that names what is missing, without the toolkit's own text.
#   no_display.sh KELVARA
set -euo pipefail
kelvara=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/testenv/lib.sh
source "$here/../../scripts/testenv/lib.sh"

# A Wayland socket that is left behind by a compositor that has ended.
dead="$KV_TMP/wayland-dead"
python3 -c 'import socket, sys; s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.close()' "$dead"

esc=$'\e'
# case|variables for env (a leading - unsets one)|what the line must hold
cases=(
    "unset|-DISPLAY -WAYLAND_DISPLAY -QT_QPA_PLATFORM|no X display (DISPLAY is not set)"
    "empty|DISPLAY= -WAYLAND_DISPLAY -QT_QPA_PLATFORM|no X display (DISPLAY is not set)"
    "garbage|DISPLAY=garbage -WAYLAND_DISPLAY -QT_QPA_PLATFORM|no X display at DISPLAY='garbage'"
    "missing|DISPLAY=:99999 -WAYLAND_DISPLAY -QT_QPA_PLATFORM|no X display at DISPLAY=':99999'"
    "controls|DISPLAY=${esc}[2J -WAYLAND_DISPLAY -QT_QPA_PLATFORM|no X display at DISPLAY='\\x1b[2J'"
    "dead-wayland|-DISPLAY WAYLAND_DISPLAY=$dead QT_QPA_PLATFORM=wayland|no Wayland compositor at WAYLAND_DISPLAY='$dead'"
    "dead-wayland-session|-DISPLAY WAYLAND_DISPLAY=$dead XDG_SESSION_TYPE=wayland -QT_QPA_PLATFORM|no Wayland compositor at WAYLAND_DISPLAY='$dead'"
    "no-platform|QT_QPA_PLATFORM=nosuchplatform|no display platform 'nosuchplatform' (QT_QPA_PLATFORM) could be started"
)
ulimit -c unlimited
for entry in "${cases[@]}"; do
    IFS='|' read -r name variables expected <<<"$entry"
    unsets=()
    sets=()
    for v in $variables; do
        if [[ $v == -* ]]; then
            unsets+=(-u "${v#-}")
        else
            sets+=("$v")
        fi
    done
    status=0
    (cd "$KV_TMP" && env ${unsets[@]+"${unsets[@]}"} ${sets[@]+"${sets[@]}"} XDG_RUNTIME_DIR="$KV_TMP" timeout 10 "$kelvara" \
        >"$KV_TMP/out.log" 2>"$KV_TMP/err.log") || status=$?
    ((status == 1)) || kv_fail "$name: status $status, not 1"
    [[ $(wc -l <"$KV_TMP/err.log") -eq 1 ]] ||
        kv_fail "$name: standard error is not one line: $(cat "$KV_TMP/err.log")"
    line=$(cat "$KV_TMP/err.log")
    [[ $line == "kelvara: cannot open the window: "*"$expected"* ]] ||
        kv_fail "$name: the line is: $line"
    [[ ! -s "$KV_TMP/out.log" ]] || kv_fail "$name: it wrote on standard output"
    compgen -G "$KV_TMP/core*" >/dev/null && kv_fail "$name: it left a core"
    echo "$name: status 1, $line"
done
echo "no_display.sh: passed"
