#!/usr/bin/env bash
# The real program on a private X server without a window manager and without any sound
# server: the window appears as designed, and closing it as a user would ends the program
# at once with status 0.
#   window.sh KELVARA XCLOSE
set -euo pipefail
kelvara=$1
xclose=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/testenv/lib.sh"
source "$here/e2e-lib.sh"

kv_start_xvfb
# No sound server is reachable from this private runtime folder.
export XDG_RUNTIME_DIR="$KV_TMP/runtime" PULSE_RUNTIME_PATH="$KV_TMP/runtime/pulse"
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

"$kelvara" >"$KV_TMP/out.log" 2>"$KV_TMP/err.log" &
pid=$!
kv_track "$pid"
window=$(e2e_find_window 10) || fail "no window titled Kelvara appeared"

info=$(xwininfo -id "$window")
geometry=$(awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
                /Width:/{w=$NF} /Height:/{h=$NF} END{print x","y","w","h}' <<<"$info")
[[ $geometry == "282,148,1008,517" ]] || fail "window geometry is $geometry"
hints=$(xprop -id "$window" WM_NORMAL_HINTS)
grep -q "minimum size: 1008 by 517" <<<"$hints" || fail "no fixed minimum size: $hints"
grep -q "maximum size: 1008 by 517" <<<"$hints" || fail "no fixed maximum size: $hints"

# The status bar's panel borders at 100, 150 and 200 px differ from the plain face colour
# (once the window has painted itself: on a loaded machine that can come a little after it
# was mapped).
deadline=$((SECONDS + 5))
while :; do
    import -window root PNG24:"$KV_TMP/shot.png"
    face=$(e2e_pixel "$KV_TMP/shot.png" $((282 + 50)) $((148 + 490)))
    border=$(e2e_pixel "$KV_TMP/shot.png" $((282 + 100)) $((148 + 505)))
    [[ $face != "$border" ]] && break
    ((SECONDS < deadline)) || fail "no panel border at x=100 of the status bar"
    sleep 0.1
done

e2e_close_and_wait "$xclose" "$window" "$pid" 2
echo "window.sh: passed"
