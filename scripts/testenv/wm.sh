# shellcheck shell=bash
# A window manager on the private X server. Source after lib.sh; start Xvfb first.
#
#   kv_start_wm openbox|xfwm4   start it and wait until it manages the screen; its PID is in
#                               KV_WM_PID, its name in KV_WM, and the milliseconds it took
#                               to get ready in KV_WM_START_MS
#   kv_frame_extents WINDOW     print the frame's left, right, top and bottom widths
#                               (_NET_FRAME_EXTENTS), once the window manager has set them
#   kv_outer_geometry WINDOW    print "X Y W H" of the frame around the client (the client's
#                               geometry widened by the frame's extents)
#   kv_minimise WINDOW          minimise it as a user would, and wait until it is unmapped
#   kv_restore WINDOW           bring it back (activate through the window manager), and wait
#                               until it is viewable
#
# xfwm4 reads its settings through xfconfd, which the private session bus starts on demand
# (and ends with it). Both run without session management; xfwm4 without its compositor.

kv_start_wm() {
    local wm=$1 start_ms
    start_ms=$(kv_now_ms)
    case $wm in
    openbox)
        openbox --sm-disable >"$KV_TMP/wm.log" 2>&1 &
        ;;
    xfwm4)
        kv_start_session_bus || return 1
        xfwm4 --compositor=off --sm-client-disable >"$KV_TMP/wm.log" 2>&1 &
        ;;
    *)
        echo "kv_start_wm: unknown window manager $wm" >&2
        return 2
        ;;
    esac
    KV_WM_PID=$!
    # shellcheck disable=SC2034 # for the caller
    KV_WM=$wm
    kv_track "$KV_WM_PID"
    if ! kv_wait_for 30 kv_wm_ready; then
        echo "$wm does not manage the screen:" >&2
        cat "$KV_TMP/wm.log" >&2
        return 1
    fi
    # shellcheck disable=SC2034 # for the caller
    KV_WM_START_MS=$(($(kv_now_ms) - start_ms))
}

# A window manager that follows the desktop conventions names a window of its own on the root
# window as soon as it owns the screen, and sets the number of desktops once it has set the
# screen up; openbox loads its theme and fonts in between, which takes seconds on a loaded
# machine, and frames no window before it is done.
kv_wm_ready() {
    kill -0 "$KV_WM_PID" 2>/dev/null || return 1
    xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id # 0x' || return 1
    xprop -root _NET_NUMBER_OF_DESKTOPS | grep -q '= [0-9]'
}

kv_frame_extents() {
    local extents
    extents=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null) || return 1
    [[ $extents == *=* ]] || return 1
    tr -d ' ' <<<"${extents#*=}" | tr ',' ' '
}

kv_outer_geometry() {
    local info x y w h l r t b
    info=$(xwininfo -id "$1") || return 1
    x=$(awk -F: '/Absolute upper-left X/ { print $2 + 0 }' <<<"$info")
    y=$(awk -F: '/Absolute upper-left Y/ { print $2 + 0 }' <<<"$info")
    w=$(awk -F: '/  Width/ { print $2 + 0 }' <<<"$info")
    h=$(awk -F: '/  Height/ { print $2 + 0 }' <<<"$info")
    read -r l r t b <<<"$(kv_frame_extents "$1" || echo 0 0 0 0)"
    echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}

kv_viewable() { xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }

kv_minimise() {
    xdotool windowminimize "$1" &&
        kv_wait_for 5 bash -c "! xwininfo -id $1 | grep -q IsViewable"
}

kv_restore() {
    wmctrl -i -a "$1" && kv_wait_for 5 kv_viewable "$1"
}
