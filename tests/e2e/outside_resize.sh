#!/usr/bin/env bash
# A size given from outside: another program asks the X server for the window at 700x400
# (xdotool windowsize). Without a window manager the server grants it, and the window takes
# its fixed size and place back at once; openbox and xfwm4 refuse it. Either way the client
# and its frame are as before, and still so a moment later; the same after a move by the user
# (back at the place the user chose).
#   outside_resize.sh bare|openbox|xfwm4 KELVARA XCLOSE
set -euo pipefail
wm=$1
kelvara=$2
xclose=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/testenv/lib.sh
source "$here/../../scripts/testenv/lib.sh"
# shellcheck source=scripts/testenv/wm.sh
source "$here/../../scripts/testenv/wm.sh"

kv_start_xvfb 1600x1200
[[ $wm == bare ]] || kv_start_wm "$wm"
# No sound server is reachable from this private runtime folder: the window needs none.
kv_no_sound_server

kv_start_program "$kelvara"
window=$(kv_find_window 10) || kv_fail "no window titled Kelvara appeared"

# "X Y W H" of the frame and "W H" of the client.
geometry() {
    echo "$(kv_outer_geometry "$window") $(xwininfo -id "$window" |
        awk -F: '/  Width/ { w = $2 + 0 } /  Height/ { h = $2 + 0 } END { print w, h }')"
}
is_back() { [[ "$(geometry)" == "$expected" ]]; }

resized_from_outside() {
    local when=$1
    xdotool windowsize "$window" 700 400
    # The server or the window manager has dealt with the request once the server answers
    # again; the program's answer follows.
    xwininfo -id "$window" >/dev/null
    kv_wait_for 5 is_back || kv_fail "$when: after a resize to 700x400 from outside the frame" \
        "and client are $(geometry), not $expected"
    sleep 1
    is_back || kv_fail "$when: a second after the resize, frame and client are $(geometry)"
    echo "$when: after a resize to 700x400 from outside: $(geometry) as before"
}

expected=$(kv_settled 5 geometry) || kv_fail "the window keeps changing"
echo "fixed: frame and client $expected"
read -r x y _ _ _ h <<<"$expected"
((h == 517)) || kv_fail "the client is $h pixels high, not 517"
[[ "$x $y" == "282 148" ]] || kv_fail "the frame is at $x $y, not at 282 148"
resized_from_outside "at the fixed place"

xdotool windowmove "$window" 150 120
kv_wait_for 5 sh -c "xwininfo -id $window | grep -q 'Absolute upper-left Y: *1[2-5][0-9]$'" ||
    kv_fail "the window was not moved"
expected=$(kv_settled 5 geometry) || kv_fail "the window keeps changing after the move"
sleep 0.5 # a place counts as the window's own once it has lasted a moment
echo "moved: frame and client $expected"
resized_from_outside "moved by the user"

kv_close_in "$xclose" "$window" "$KV_PID"
echo "outside_resize.sh $wm: passed"
