#!/usr/bin/env bash
# The real program under a window manager that frames its windows, on a private X server: the
# frame's outer width is 1008 from the first time the window is seen, with the frame at the
# designed position; the fixed-size hints are the client size that gives that width; the
# window offers no maximise; the width stays after minimise and restore (twice) and after a
# move; openbox also takes its decorations away and gives them back (the client width
# follows); closing the window ends the program within 2 s with status 0.
#   window_manager.sh openbox|xfwm4 KELVARA XCLOSE
set -euo pipefail
wm=$1
kelvara=$2
xclose=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/testenv/lib.sh
source "$here/../../scripts/testenv/lib.sh"
# shellcheck source=scripts/testenv/wm.sh
source "$here/../../scripts/testenv/wm.sh"
# shellcheck source=scripts/testenv/screen.sh
source "$here/../../scripts/testenv/screen.sh"

if [[ $wm == openbox ]]; then
    # The distribution's configuration with a key that takes the decorations away and gives
    # them back, and without the border that openbox otherwise keeps on undecorated windows.
    mkdir -p "$KV_TMP/config/openbox"
    sed -e 's|<keepBorder>yes</keepBorder>|<keepBorder>no</keepBorder>|' \
        -e 's|<keyboard>|<keyboard><keybind key="W-F9"><action name="ToggleDecorations"/></keybind>|' \
        /etc/xdg/openbox/rc.xml >"$KV_TMP/config/openbox/rc.xml"
    export XDG_CONFIG_HOME="$KV_TMP/config"
fi

# Wide enough for the whole frame: xfwm4 moves a window that would stick out of the screen.
kv_start_xvfb 1600x1200
kv_start_wm "$wm"
# No sound server is reachable from this private runtime folder: the window needs none.
kv_no_sound_server

# The client's width, and "X Y W H" of the frame around it.
client_width() { xwininfo -id "$window" | awk -F: '/  Width/ { print $2 + 0 }'; }

expect_outer_width() {
    local when=$1 outer hints client
    outer=$(kv_outer_geometry "$window")
    client=$(client_width)
    hints=$(xprop -id "$window" WM_NORMAL_HINTS)
    echo "$when: frame $outer, client width $client, extents $(kv_frame_extents "$window")"
    read -r _ _ w _ <<<"$outer"
    ((w == 1008)) || kv_fail "$when: the frame is $w pixels wide, not 1008"
    grep -q "minimum size: $client by 517" <<<"$hints" || kv_fail "$when: minimum size: $hints"
    grep -q "maximum size: $client by 517" <<<"$hints" || kv_fail "$when: maximum size: $hints"
}

kv_start_program "$kelvara"
# Looked at every few milliseconds: the first map is the first chance to see the window.
deadline=$(($(kv_now_ms) + 10000))
until window=$(kv_viewable_window); do
    (($(kv_now_ms) < deadline)) || kv_fail "no window titled Kelvara appeared"
    sleep 0.005
done
expect_outer_width "first map"
read -r x y _ _ <<<"$(kv_outer_geometry "$window")"
[[ "$x,$y" == "282,148" ]] || kv_fail "the frame is at $x,$y, not at the designed 282,148"

# The frame offers no maximise: the manager does not allow the action on the window.
actions=$(xprop -id "$window" _NET_WM_ALLOWED_ACTIONS)
echo "$actions"
[[ $actions == *_NET_WM_ACTION_MINIMIZE* && $actions == *_NET_WM_ACTION_CLOSE* ]] ||
    kv_fail "the window cannot be minimised or closed: $actions"
[[ $actions != *MAXIMIZE* && $actions != *_NET_WM_ACTION_RESIZE* ]] ||
    kv_fail "the window can be maximised or resized: $actions"

# The frame on the screen: the root window's white just beside its left and right edges, the
# frame's own colour on them.
framed() {
    [[ "$(kv_pixel "$1" 281 300)$(kv_pixel "$1" 1290 300)" == FFFFFFFFFFFF &&
        "$(kv_pixel "$1" 282 300)" != FFFFFF && "$(kv_pixel "$1" 1289 300)" != FFFFFF ]]
}
kv_wait_shot 5 "$KV_TMP/framed.png" framed "$KV_TMP/framed.png" || true
cp "$KV_TMP/framed.png" "${KV_SHOT_COPY:-/dev/null}" 2>/dev/null || true
for edge in "281 FFFFFF" "1290 FFFFFF"; do
    read -r ex colour <<<"$edge"
    [[ "$(kv_pixel "$KV_TMP/framed.png" "$ex" 300)" == "$colour" ]] ||
        kv_fail "the screen beside the frame at x=$ex is not the root's white"
done
for ex in 282 1289; do
    [[ "$(kv_pixel "$KV_TMP/framed.png" "$ex" 300)" != "FFFFFF" ]] ||
        kv_fail "no frame at x=$ex"
done

for round in 1 2; do
    xdotool windowminimize "$window"
    kv_wait_for 5 sh -c "xprop -id $window WM_STATE | grep -q Iconic" ||
        kv_fail "the window was not minimised"
    wmctrl -i -a "$window"
    kv_wait_for 5 sh -c "xwininfo -id $window | grep -q IsViewable" ||
        kv_fail "the window was not restored"
    # Whatever the program does about the restore, it has done once the frame stands still.
    kv_settled 5 kv_outer_geometry "$window" >/dev/null || kv_fail "the frame keeps changing"
    expect_outer_width "after minimise and restore $round"
done

xdotool windowmove "$window" 150 120
kv_wait_for 5 sh -c "xwininfo -id $window | grep -q 'Absolute upper-left Y: *1[2-5][0-9]$'" ||
    kv_fail "the window was not moved"
kv_settled 5 kv_outer_geometry "$window" >/dev/null || kv_fail "the frame keeps changing"
expect_outer_width "after a move"

if [[ $wm == openbox ]]; then
    framed_client=$(client_width)
    xdotool windowactivate --sync "$window" key super+F9
    kv_wait_for 5 sh -c "xprop -id $window _NET_FRAME_EXTENTS | grep -q '= 0, 0, 0, 0'" ||
        kv_fail "openbox did not take the decorations away"
    kv_wait_for 5 sh -c "xwininfo -id $window | grep -q 'Width: 1008'" ||
        kv_fail "undecorated, the client is $(client_width) wide, not 1008"
    expect_outer_width "undecorated"
    xdotool key super+F9
    kv_wait_for 5 sh -c "xwininfo -id $window | grep -q 'Width: $framed_client'" ||
        kv_fail "decorated again, the client is $(client_width) wide, not $framed_client"
    expect_outer_width "decorated again"
fi

kv_close_in "$xclose" "$window" "$KV_PID"
echo "window_manager.sh $wm: passed"
