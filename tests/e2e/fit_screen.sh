#!/usr/bin/env bash
# The window always fits: on a screen where its fixed place and size would put part of the
# frame outside the screen, the window is moved (never resized) into it, as near to the fixed
# place as it goes; where it fits it stays at the fixed place. And a state the window manager
# imposes (openbox lets the fixed window go full screen) ends with the window at its fixed size
# and its place again (where the user had moved it, or its fixed place), inside the screen. CASE is "SCREEN SCALE WM" and the expected frame
# "X Y W H" in screen pixels:
#   fit_screen.sh CASE KELVARA XCLOSE
#   CASE: bare-1280x800 | openbox-1280x800 | bare-200-2560x1440 | bare-200-2560x1200 |
#         openbox-200-2560x1440 | openbox-xft192-2560x1440 (200 % by the X resources'
#         Xft.dpi) | openbox-panel (a panel takes 300 pixels at the left and 100
#         at the top of the screen: the available area) | openbox-fullscreen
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
openbox-xft192-2560x1440) screen=2560x1440 scale=xft wm=openbox expected="564 296 1008 1067" ;;
openbox-panel) screen=1600x1200 scale=1 wm=openbox expected="300 148 1008 538" ;;
openbox-fullscreen) screen=1280x800 scale=1 wm=openbox expected="272 148 1008 538" ;;
*) kv_fail "unknown case $case" ;;
esac

kv_start_xvfb "$screen"
# 192 dots per inch for the toolkit and openbox's title font: a scale of 2 as well.
[[ $scale != xft ]] || xrdb -merge <<<"Xft.dpi: 192"
[[ -z $wm ]] || kv_start_wm "$wm"
area="0 0 ${screen%x*} ${screen#*x}" # the available area: x y w h
if [[ $case == openbox-panel ]]; then
    # A window that reserves the strips (as a panel does); openbox leaves the rest to windows.
    xmessage -name kv-panel -geometry 50x50+0+0 panel >/dev/null 2>&1 &
    kv_track $!
    kv_wait_for 5 xdotool search --classname '^kv-panel$' || kv_fail "no panel window"
    panel=$(xdotool search --classname '^kv-panel$' | head -n 1)
    kv_wait_for 5 kv_viewable "$panel" || kv_fail "the panel window is not mapped"
    # Set until openbox, which may not have taken the window in yet, follows it.
    reserve() {
        xprop -id "$panel" -f _NET_WM_STRUT 32c -set _NET_WM_STRUT "300, 0, 100, 0"
        sleep 0.1
        xprop -root _NET_WORKAREA | grep -q '= 300, 100, 1300, 1100'
    }
    kv_wait_for 5 reserve ||
        kv_fail "openbox does not leave the area beside the panel: $(xprop -root _NET_WORKAREA)"
    area="300 100 1300 1100"
fi
export XDG_RUNTIME_DIR="$KV_TMP/runtime" PULSE_RUNTIME_PATH="$KV_TMP/runtime/pulse"
mkdir -m 700 "$XDG_RUNTIME_DIR"

if [[ $scale == xft ]]; then
    kv_start_program "$kelvara"
    scale=2
else
    kv_start_program env QT_SCALE_FACTOR="$scale" "$kelvara"
fi
window=$(kv_find_window 10) || kv_fail "no window titled Kelvara appeared"

# The frame as expected, and inside the screen, in one reading of it (while a window manager
# rearranges a window it may pass through other places for a moment). At 200 % the toolkit
# places the client at a whole number of its logical pixels, an even screen pixel: inside a
# frame edge of odd width (openbox's border of 1) the client goes half a logical pixel
# further, rounded up, and the frame lies one screen pixel right of (or below) its place.
placed() {
    local x y w h ex ey ew eh ax ay aw ah l t
    read -r x y w h <<<"$(kv_outer_geometry "$window")"
    read -r ex ey ew eh <<<"$expected"
    read -r ax ay aw ah <<<"$area"
    read -r l _ t _ <<<"$(kv_frame_extents "$window" || echo 0 0 0 0)"
    ((ex += (scale - 1) * (l % 2), ey += (scale - 1) * (t % 2)))
    ((w == ew && h == eh && x == ex && y == ey)) &&
        ((x >= ax && y >= ay && x + w <= ax + aw && y + h <= ay + ah))
}
expect_frame() {
    kv_wait_for 5 placed ||
        kv_fail "$1: the frame is $(kv_outer_geometry "$window"), not $expected inside the area $area"
    echo "$case, $1: frame $(kv_outer_geometry "$window") in the area $area of the $screen screen"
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
    # Whatever else the window manager does, it has done once the frame stands still.
    kv_settled 5 kv_outer_geometry "$window" >/dev/null || kv_fail "the frame keeps changing"
    expect_frame "a moment later"
    hints=$(xprop -id "$window" WM_NORMAL_HINTS)
    grep -q "maximum size: 1006 by 517" <<<"$hints" || kv_fail "not fixed any more: $hints"

    # Moved by the user first: back where the user put it.
    xdotool windowmove "$window" 100 100
    kv_wait_for 5 sh -c "xwininfo -id $window | grep -q 'Absolute upper-left X: *1[0-4][0-9]$'" ||
        kv_fail "the window was not moved"
    sleep 0.5
    expected=$(kv_outer_geometry "$window")
    echo "moved to $expected"
    wmctrl -i -r "$window" -b add,fullscreen
    kv_wait_for 5 full_screen || kv_fail "not full screen again: $(kv_outer_geometry "$window")"
    wmctrl -i -r "$window" -b remove,fullscreen
    expect_frame "after full screen, moved before"
fi

kv_close_in "$xclose" "$window" "$KV_PID"
echo "fit_screen.sh $case: passed"
