#!/usr/bin/env bash
# The real program on a private X server without a window manager and without any sound
# server: the window appears as designed, and closing it as a user would ends the program
# at once with status 0.
#   window.sh KELVARA XCLOSE
set -euo pipefail
kelvara=$1
xclose=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/testenv/lib.sh
source "$here/../../scripts/testenv/lib.sh"
# shellcheck source=scripts/testenv/screen.sh
source "$here/../../scripts/testenv/screen.sh"

kv_start_xvfb
# No sound server is reachable from this private runtime folder.
export XDG_RUNTIME_DIR="$KV_TMP/runtime" PULSE_RUNTIME_PATH="$KV_TMP/runtime/pulse"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

kv_start_program "$kelvara"
window=$(kv_find_window 10) || kv_fail "no window titled Kelvara appeared"

info=$(xwininfo -id "$window")
geometry=$(awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
                /Width:/{w=$NF} /Height:/{h=$NF} END{print x","y","w","h}' <<<"$info")
[[ $geometry == "$KV_X0,$KV_Y0,$KV_WIN_W,$KV_WIN_H" ]] || kv_fail "window geometry is $geometry"
hints=$(xprop -id "$window" WM_NORMAL_HINTS)
grep -q "minimum size: 1008 by 517" <<<"$hints" || kv_fail "no fixed minimum size: $hints"
grep -q "maximum size: 1008 by 517" <<<"$hints" || kv_fail "no fixed maximum size: $hints"

# The status bar's panel borders at 100, 150 and 200 px differ from the plain face colour
# (once the window has painted itself: on a loaded machine that can come a little after it
# was mapped).
deadline=$((SECONDS + 5 * kv_time_scale))
while :; do
    kv_shot "$KV_TMP/shot.png"
    face=$(kv_pixel "$KV_TMP/shot.png" $((KV_X0 + 50)) $((KV_Y0 + 490)))
    border=$(kv_pixel "$KV_TMP/shot.png" $((KV_X0 + 100)) $((KV_Y0 + 505)))
    [[ $face != "$border" ]] && break
    ((SECONDS < deadline)) || kv_fail "no panel border at x=100 of the status bar"
    sleep 0.1
done

kv_close_in "$xclose" "$window" "$KV_PID"
echo "window.sh: passed"
