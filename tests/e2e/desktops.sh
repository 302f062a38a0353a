#!/usr/bin/env bash
# The real program on the desktops most people run, each headless with a 1400x1000 screen,
# capturing a 1000 Hz tone from a private PulseAudio server:
#   mutter-wayland   GNOME's compositor, the program a native Wayland client (Qt draws its
#                    decorations: mutter draws none for Wayland clients)
#   mutter-xwayland  the same compositor, the program an X11 client of its Xwayland
#   kwin-wayland     KDE Plasma's compositor, native Wayland (KWin's Breeze decorations)
#   kwin-xwayland    the same, an X11 client of its Xwayland
#   kwin-xwayland-borders  the same with Breeze's borders at the sides too (its border size
#                    Normal: 6 pixels), which KWin reports in _NET_FRAME_EXTENTS
#   sway-xwayland    sway, an X11 client of its XWayland (sway's border around it)
# Each time: the window with its decorations is 1008 screen pixels wide as the compositor has
# it and on the screen; it is fixed in size; asked to maximise as a user would, it keeps its
# size; resized from outside (a script of KWin, a request of another X11 program, sway's
# resize command) it keeps or takes back its size and place; the tone is drawn live; and 20
# closes through the compositor each end the program within 2 s with status 0. Where the
# compositor places the window is printed; mutter and KWin put an X11 window's frame where the
# program asks, at (282, 148).
#   desktops.sh CASE KELVARA TONEGEN
set -euo pipefail
case=$1
kelvara=$(realpath "$2")
KV_TONEGEN=$(realpath "$3")
export KV_TONEGEN
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/common.sh
source "$here/common.sh"
# A program that crashes leaves its core here, where the kernel's pattern is a plain name.
cd "$KV_TMP"
ulimit -c unlimited 2>/dev/null || true
# shellcheck source=scripts/testenv/wm.sh
source "$testenv/wm.sh"

case $case in
mutter-*)
    # shellcheck source=scripts/testenv/mutter.sh
    source "$testenv/mutter.sh"
    ;;
kwin-*)
    # shellcheck source=scripts/testenv/kwin.sh
    source "$testenv/kwin.sh"
    ;;
sway-*)
    # shellcheck source=scripts/testenv/sway.sh
    source "$testenv/sway.sh"
    ;;
*)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac
x11=""
[[ $case == *-xwayland* ]] && x11=1

e2e_start_tone
case $case in
mutter-wayland) kv_start_mutter 1400x1000 ;;
mutter-xwayland) kv_start_mutter --x11 1400x1000 ;;
kwin-wayland) kv_start_kwin 1400x1000 ;;
kwin-xwayland) kv_start_kwin --x11 1400x1000 ;;
kwin-xwayland-borders) KV_KWIN_BORDER=Normal kv_start_kwin --x11 1400x1000 ;;
sway-xwayland) kv_start_sway --x11 1400x1000 ;;
esac
echo "$case: ${WAYLAND_DISPLAY##*/}${DISPLAY:+, X display $DISPLAY}"

shot() {
    case $case in
    mutter-*) kv_mutter_shot "$1" ;;
    kwin-*) kv_kwin_shot "$1" ;;
    sway-*) kv_sway_shot "$1" ;;
    esac
}

# The program's protocol log on native Wayland (WAYLAND_DEBUG=client): what it asks of the
# compositor and what it is told. Its standard error goes there; its own lines are copied to
# err.log when it ends.
protocol_log="$KV_TMP/protocol.log"
program_lines() {
    grep -v '^\[ *[0-9]*\.[0-9]*\] ' "$protocol_log" >>"$KV_TMP/err.log" || true
}

# The window is up and the compositor would pass a close to it. mutter closes the focused
# window: a native one is focused once mutter has told it that it is activated (its configure
# with a state), an X11 one once it is the root's active window.
mutter_focused() {
    if [[ -n $x11 ]]; then
        local w
        w=$(kv_viewable_window) || return 1
        [[ "$(xprop -root _NET_ACTIVE_WINDOW)" == *"$(printf '0x%x' "$w")"* ]]
    else
        grep -Eq 'xdg_toplevel@[0-9]+\.configure\([0-9]+, [0-9]+, array\[[1-9]' "$protocol_log"
    fi
}
window_up() {
    case $case in
    mutter-*) mutter_focused ;;
    kwin-*) kv_kwin_window "$KV_PID" ;;
    sway-*) kv_sway_window "$KV_PID" ;;
    esac
}

start() {
    if [[ -z $x11 ]]; then
        rm -f "$protocol_log"
        # shellcheck disable=SC2016 # for the inner shell
        kv_start_program env -u DISPLAY WAYLAND_DEBUG=client \
            bash -c 'exec "$0" 2>"$1"' "$kelvara" "$protocol_log"
    else
        kv_start_program "$kelvara"
    fi
    kv_wait_for 20 window_up || kv_fail "the program's window did not come up"
}

# The window's frame on the screen as the compositor has it, "X Y W H" (decorations and
# border included), when the compositor tells; and the client area "X Y W H" on the screen.
compositor_frame() {
    case $case in
    kwin-*) kv_kwin_window "$KV_PID" | awk '{ print $1, $2, $3, $4 }' ;;
    sway-*)
        kv_sway_tree | jq -r --argjson pid "$KV_PID" '
            [.. | objects | select(.pid? == $pid and .type == "floating_con")] | first
            | select(. != null)
            | "\(.rect.x) \(.deco_rect.y) \(.rect.width) \(.rect.height + .deco_rect.height)"'
        ;;
    mutter-*) return 1 ;; # mutter alone has no interface that tells
    esac
}

# On native Wayland the window's position is the compositor's secret: the client area is found
# in a screenshot, as the bounding box of the waveform's green (its frame, drawn once a block
# has come, is the client area's top-left corner and its width).
client_area_on_screen() {
    local shot=$1
    if [[ -n $x11 ]]; then
        local info
        info=$(xwininfo -id "$window") || return 1
        awk -F: '/Absolute upper-left X/ { x = $2 + 0 } /Absolute upper-left Y/ { y = $2 + 0 }
            /  Width/ { w = $2 + 0 } /  Height/ { h = $2 + 0 } END { print x, y, w, h }' <<<"$info"
        return 0
    fi
    local box
    box=$(convert "$shot" -alpha off -fill black +opaque '#008000' -format '%@' info: 2>/dev/null) ||
        return 1
    [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || return 1
    ((BASH_REMATCH[1] > 900)) || return 1
    echo "${BASH_REMATCH[3]} ${BASH_REMATCH[4]} ${BASH_REMATCH[1]} 517"
}

# Waits until the tone's blocks show (status text) and sets KV_X0, KV_Y0 and KV_WIN_W.
wait_for_blocks() {
    local deadline=$((SECONDS + 20 * kv_time_scale)) area
    while ((SECONDS < deadline)); do
        if shot "$KV_TMP/shot.png" && area=$(client_area_on_screen "$KV_TMP/shot.png"); then
            read -r KV_X0 KV_Y0 KV_WIN_W _ <<<"$area"
            (($(kv_panel0_ink "$KV_TMP/shot.png") > 10)) && return 0
        fi
        sleep 0.1
    done
    return 1
}

# The outer width as the compositor or the X11 properties have it, with how it was found.
outer_width() {
    local frame
    if [[ $case == mutter-wayland ]]; then
        # mutter takes the window geometry the client sets as the window's frame.
        grep -o 'set_window_geometry(0, 0, [0-9]*, [0-9]*)' "$protocol_log" | tail -n 1 |
            awk -F'[(), ]+' '{ print $4, "(the window geometry Qt sets: " $4 "x" $5 ")" }'
    elif frame=$(compositor_frame) && [[ -n $frame ]]; then
        read -r _ _ w h <<<"$frame"
        echo "$w (the compositor's frame: ${w}x$h)"
    else
        read -r _ _ w h <<<"$(kv_outer_geometry "$window")"
        echo "$w (client and _NET_FRAME_EXTENTS $(kv_frame_extents "$window" || echo none))"
    fi
}

expect_fixed_size() {
    if [[ -n $x11 ]]; then
        local hints client
        hints=$(xprop -id "$window" WM_NORMAL_HINTS)
        client=$(xwininfo -id "$window" | awk -F: '/  Width/ { print $2 + 0 }')
        if ! grep -q "minimum size: $client by 517" <<<"$hints" ||
            ! grep -q "maximum size: $client by 517" <<<"$hints"; then
            kv_fail "the size hints are not fixed at ${client}x517: $hints"
        fi
    fi
    case $case in
    mutter-wayland)
        local min max
        min=$(grep -o 'set_min_size([0-9]*, [0-9]*)' "$protocol_log" | tail -n 1)
        max=$(grep -o 'set_max_size([0-9]*, [0-9]*)' "$protocol_log" | tail -n 1)
        [[ -n $min && ${min#set_min_size} == "${max#set_max_size}" ]] ||
            kv_fail "the minimum and maximum size differ: $min, $max"
        echo "fixed size: $min, $max"
        ;;
    kwin-*)
        read -r _ _ _ _ _ _ resizeable maximizable <<<"$(kv_kwin_window "$KV_PID")"
        [[ $resizeable == false && $maximizable == false ]] ||
            kv_fail "KWin would resize ($resizeable) or maximise ($maximizable) the window"
        echo "KWin: not resizeable, not maximizable"
        ;;
    sway-*)
        local type
        type=$(kv_sway_tree | jq -r --argjson pid "$KV_PID" \
            '[.. | objects | select(.pid? == $pid and (.type == "con" or .type == "floating_con"))] | first | .type')
        [[ $type == floating_con ]] || kv_fail "sway does not float the window as one of fixed size: $type"
        echo "sway floats the window"
        ;;
    esac
}

# Asks for a maximised window as a user would: mutter's Super+Up, and on native Wayland also a
# click on the maximise button that Qt's decoration draws; KWin's maximise. sway has no
# maximise for a floating window.
ask_to_maximise() {
    case $case in
    mutter-*)
        kv_mutter_keys ffeb ff52
        if [[ -z $x11 ]]; then
            # Qt's decoration: a 30-pixel title bar and 3-pixel sides; its maximise button
            # 18 pixels square, 5 left of the close button at the right end.
            kv_mutter_click $((KV_X0 - 3 + 1008 - 3 - 18 - 5 - 9)) $((KV_Y0 - 30 + 15))
        fi
        ;;
    kwin-*) kv_kwin_maximise "$KV_PID" ;;
    sway-*) ;;
    esac
}

start
if [[ -n $x11 ]]; then
    window=$(kv_viewable_window) || kv_fail "no viewable X window"
fi
wait_for_blocks || kv_fail "the window shows no blocks of the tone"
read -r width how <<<"$(outer_width)"
echo "outer width $width $how; client area ${KV_WIN_W}x517 at ($KV_X0, $KV_Y0) on the screen"
((width == 1008)) || kv_fail "the window is $width pixels wide with its decorations, not 1008"
if frame=$(compositor_frame) && [[ -n $frame ]]; then
    echo "the compositor places the frame at $(cut -d' ' -f1,2 <<<"$frame")"
fi
if [[ -n $x11 && $case != sway-* ]]; then
    framed_at=$(kv_outer_geometry "$window" | cut -d' ' -f1,2)
    echo "X11: the frame by _NET_FRAME_EXTENTS at $framed_at (the program asks for 282 148)"
    [[ $framed_at == "282 148" ]] || kv_fail "the frame is at $framed_at, not at the designed 282 148"
fi
expect_fixed_size

# On the screen: the decorations' edges are where a 1008-pixel-wide window has them, the
# desktop just beside them (a colour of the desktop's own, not the decorations').
left=$(((1008 - KV_WIN_W) / 2))
shot "$KV_TMP/shot.png"
row=$((KV_Y0 + 300))
outside_l=$(kv_pixel "$KV_TMP/shot.png" $((KV_X0 - left - 1)) "$row")
edge_l=$(kv_pixel "$KV_TMP/shot.png" $((KV_X0 - left)) "$row")
edge_r=$(kv_pixel "$KV_TMP/shot.png" $((KV_X0 - left + 1007)) "$row")
outside_r=$(kv_pixel "$KV_TMP/shot.png" $((KV_X0 - left + 1008)) "$row")
echo "on the screen, row $row: $outside_l | $edge_l ... $edge_r | $outside_r"
[[ $outside_l != "$edge_l" && $outside_r != "$edge_r" ]] ||
    kv_fail "the window's edges on the screen are not 1008 pixels apart"

# The tone, live: a picture of a steady block of it. On a loaded machine a block may come with
# a gap (the sound server's, not the drawing's), so up to five pictures are taken, 10 s at most.
sleep 1.5
deadline=$((SECONDS + 10 * kv_time_scale))
for attempt in 1 2 3 4 5; do
    shot "$KV_TMP/shot.png"
    if ((attempt == 5 || SECONDS >= deadline)); then
        kv_check_tone "$KV_TMP/shot.png" "$KV_X0" "$KV_Y0" 1000
        break
    fi
    (kv_check_tone "$KV_TMP/shot.png" "$KV_X0" "$KV_Y0" 1000) 2>/dev/null && break
    sleep 0.5
done
cp "$KV_TMP/shot.png" "${KV_SHOT_COPY:-/dev/null}" 2>/dev/null || true
echo "the tone is drawn live (picture $attempt)"

# A second after WHEN (words that begin each failure), the window shows blocks with its client
# area where and as wide as it was (`before`), 1008 wide outside (in `width`), its status bar
# reaching its right end.
expect_kept() {
    local when=$1 how face
    sleep 1
    wait_for_blocks || kv_fail "$when the window shows no blocks: client area $(client_area_on_screen "$KV_TMP/shot.png"), frame $(compositor_frame)"
    [[ "$KV_X0 $KV_Y0 $KV_WIN_W" == "$before" ]] ||
        kv_fail "$when the client area is at $KV_X0 $KV_Y0, $KV_WIN_W wide (was $before)"
    read -r width how <<<"$(outer_width)"
    ((width == 1008)) || kv_fail "$when the window is $width wide: $how"
    face=$(kv_pixel "$KV_TMP/shot.png" $((KV_X0 + 600)) $((KV_Y0 + 510)))
    [[ "$(kv_pixel "$KV_TMP/shot.png" $((KV_X0 + KV_WIN_W - 3)) $((KV_Y0 + 510)))" == "$face" ]] ||
        kv_fail "$when the window's status bar does not reach its right end"
}

# Asked to maximise, the window keeps its size and its place.
before="$KV_X0 $KV_Y0 $KV_WIN_W"
ask_to_maximise
expect_kept "after the maximise request"
if [[ $case == mutter-wayland ]]; then
    # The click reached the button: Qt asked mutter for the maximised state, and mutter
    # granted it (on its own it moves the window to the screen's corner, at the same size).
    grep -q 'set_maximized()' "$protocol_log" ||
        kv_fail "the click on the maximise button of Qt's decoration did not reach it"
    if grep -Eq 'xdg_toplevel@[0-9]+\.configure\(1400, 1000, ' "$protocol_log"; then
        echo "mutter maximised the window at the button's request; the program left the state"
    fi
fi
echo "asked to maximise: still $width wide, client area at ($KV_X0, $KV_Y0)"

# Resized from outside as another program or a script of the compositor would: the window
# takes its fixed size and place back (or the compositor does not let the size through).
# Native Wayland under mutter offers no way to resize another program's window.
resize_from_outside() {
    case $case in
    kwin-*)
        kv_kwin_script "
            for (const c of workspace.clientList()) {
                if (c.pid == $KV_PID) {
                    const f = c.frameGeometry;
                    c.frameGeometry = {x: f.x, y: f.y, width: 600, height: 300};
                }
            }" >/dev/null
        ;;
    mutter-xwayland) xdotool windowsize "$window" 700 400 ;;
    sway-*) swaymsg "[pid=$KV_PID] resize set width 700 px height 400 px" >/dev/null ;;
    *) return 1 ;;
    esac
}
fixed_frame=""
if frame=$(compositor_frame) && [[ -n $frame ]]; then
    fixed_frame=$(cut -d' ' -f3,4 <<<"$frame")
fi
if resize_from_outside; then
    expect_kept "after a resize from outside"
    if [[ -n $fixed_frame ]]; then
        frame=$(compositor_frame)
        [[ $(cut -d' ' -f3,4 <<<"$frame") == "$fixed_frame" ]] ||
            kv_fail "after a resize from outside the compositor's frame is $frame, not $fixed_frame"
    fi
    if [[ -n $x11 ]]; then
        client=$(xwininfo -id "$window" | awk -F: '/  Width/ { w = $2 + 0 } /  Height/ { h = $2 + 0 } END { print w "x" h }')
        [[ $client == "${KV_WIN_W}x517" ]] || kv_fail "after a resize from outside the client is $client"
    fi
    echo "resized from outside: still $width wide, client area ${KV_WIN_W}x517 at ($KV_X0, $KV_Y0)"
fi

close() {
    case $case in
    mutter-*) kv_mutter_close ;;
    kwin-*) kv_kwin_close "$KV_PID" ;;
    sway-*) kv_sway_close "$KV_PID" ;;
    esac
}

# Closes the window through the compositor and expects the program to end within 2 s with
# status 0; the time it took is in closed_ms. The time counts from the moment the compositor
# has the request: the helpers that speak D-Bus to mutter and KWin take a few hundred
# milliseconds to start on a loaded machine, before the user's action exists.
close_and_wait() {
    local start_ms status=0 limit_ms closes
    limit_ms=$(kv_close_ms)
    close || kv_fail "close $1: the compositor did not take the request"
    start_ms=$(kv_now_ms)
    while kill -0 "$KV_PID" 2>/dev/null; do
        if (($(kv_now_ms) - start_ms > limit_ms)); then
            [[ -n $x11 ]] || program_lines
            still_up=no
            window_up && still_up=yes
            # What the program was doing, and the last of what it sent and got.
            if command -v gdb >/dev/null; then
                echo "--- the program's threads:" >&2
                timeout 60 gdb -q -batch -p "$KV_PID" -ex 'thread apply all bt 25' 2>&1 |
                    grep -E '^(#|Thread)' >&2 || true
            fi
            if [[ -z $x11 ]]; then
                echo "--- the last lines of its protocol log:" >&2
                tail -n 40 "$protocol_log" >&2
            fi
            closes=-
            [[ -n $x11 ]] || closes=$(grep -c 'xdg_toplevel@[0-9]*\.close()' "$protocol_log" || true)
            kv_fail "close $1: the program still runs $limit_ms ms after its window was closed" \
                "(the window still up: $still_up; closes in its protocol log: $closes)"
        fi
        sleep 0.01
    done
    wait "$KV_PID" || status=$?
    closed_ms=$(($(kv_now_ms) - start_ms))
    [[ -n $x11 ]] || program_lines
    if ((status > 128)); then
        local core
        for core in "$KV_TMP"/core*; do
            if [[ ! -f $core ]] || ! command -v gdb >/dev/null; then
                continue
            fi
            echo "--- the program's stack at the signal:" >&2
            gdb -q -batch -ex 'thread apply all bt 12' "$kelvara" "$core" 2>&1 | grep -E '^(#|Thread)' >&2
        done
    fi
    ((status == 0)) || kv_fail "close $1: the program ended with status $status"
    kv_clean_stderr
}

slowest=0
for i in $(seq 1 20); do
    ((i == 1)) || start
    close_and_wait "$i"
    ((closed_ms > slowest)) && slowest=$closed_ms
done
echo "20 closes through the compositor: each ended with status 0, the slowest in $slowest ms"
echo "desktops.sh $case: passed"
