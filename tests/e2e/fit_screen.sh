#!/usr/bin/env bash
# The window always fits: on a screen where its fixed place and size would put part of the
# frame outside the screen, the window is moved (never resized) into it, as near to the fixed
# place as it goes; where it fits it stays at the fixed place. And a state the window manager
# imposes (openbox lets the fixed window go full screen) ends with the window at its fixed size
# and its place again, inside the screen. CASE is "SCREEN SCALE WM" and the expected frame
# "X Y W H" in screen pixels:
#   fit_screen.sh CASE KELVARA XCLOSE
#   CASE: bare-1280x800 | openbox-1280x800 | bare-200-2560x1440 | bare-200-2560x1200 |
#         openbox-200-2560x1440 | openbox-fullscreen
set -euo pipefail
case=$1
kelvara=$2
xclose=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/testenv/lib.sh
source "$here/../../scripts/testenv/lib.sh"
# shellcheck source=scripts/testenv/wm.sh
source "$here/../../scripts/testenv/wm.sh"

case $case in
bare-1280x800) screen=1280x800 scale=1 wm="" expected="272 148 1008 517" ;;
openbox-1280x800) screen=1280x800 scale=1 wm=openbox expected="272 148 1008 538" ;;
bare-200-2560x1440) screen=2560x1440 scale=2 wm="" expected="564 296 1008 1034" ;;
bare-200-2560x1200) screen=2560x1200 scale=2 wm="" expected="564 166 1008 1034" ;;
openbox-200-2560x1440) screen=2560x1440 scale=2 wm=openbox expected="564 296 1008 1055" ;;
openbox-fullscreen) screen=1280x800 scale=1 wm=openbox expected="272 148 1008 538" ;;
*) kv_fail "unknown case $case" ;;
esac

kv_start_xvfb "$screen"
[[ -z $wm ]] || kv_start_wm "$wm"
export XDG_RUNTIME_DIR="$KV_TMP/runtime" PULSE_RUNTIME_PATH="$KV_TMP/runtime/pulse"
mkdir -m 700 "$XDG_RUNTIME_DIR"

kv_start_program env QT_SCALE_FACTOR="$scale" "$kelvara"
window=$(kv_find_window 10) || kv_fail "no window titled Kelvara appeared"

# The frame as expected, and inside the screen. At 200 % the client's place is a whole number of
# logical pixels, two screen pixels: inside a frame of odd width (openbox's border of 1) the
# frame can only be one screen pixel beside the place.
frame_is() {
    local x y w h ex ey ew eh
    read -r x y w h <<<"$(kv_outer_geometry "$window")"
    read -r ex ey ew eh <<<"$1"
    ((w == ew && h == eh && (x - ex) * (x - ex) < scale && (y - ey) * (y - ey) < scale))
}
inside() {
    local x y w h sw sh
    read -r x y w h <<<"$(kv_outer_geometry "$window")"
    IFS=x read -r sw sh <<<"$screen"
    ((x >= 0 && y >= 0 && x + w <= sw && y + h <= sh))
}
expect_frame() {
    kv_wait_for 5 frame_is "$expected" ||
        kv_fail "$1: the frame is $(kv_outer_geometry "$window"), not $expected"
    inside || kv_fail "$1: the frame $(kv_outer_geometry "$window") leaves the $screen screen"
    echo "$case, $1: frame $(kv_outer_geometry "$window") on the $screen screen"
}
expect_frame "first map"

if [[ $case == openbox-fullscreen ]]; then
    # openbox takes the frame away and puts the window at the screen's corner (it keeps the
    # fixed size).
    full_screen() {
        xprop -id "$window" _NET_WM_STATE | grep -q FULLSCREEN &&
            [[ "$(kv_outer_geometry "$window")" == "0 0 "* ]]
    }
    wmctrl -i -r "$window" -b add,fullscreen
    kv_wait_for 5 full_screen ||
        kv_fail "openbox did not make the window full screen: $(kv_outer_geometry "$window")"
    echo "full screen: $(kv_outer_geometry "$window")"
    wmctrl -i -r "$window" -b remove,fullscreen
    expect_frame "after full screen"
    sleep 0.5 # whatever else the window manager does, it has done it by now
    expect_frame "a moment later"
    hints=$(xprop -id "$window" WM_NORMAL_HINTS)
    grep -q "maximum size: 1006 by 517" <<<"$hints" || kv_fail "not fixed any more: $hints"
fi

kv_close_in "$xclose" "$window" "$KV_PID"
echo "fit_screen.sh $case: passed"
