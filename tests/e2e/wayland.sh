#!/usr/bin/env bash
# The real program as a native Wayland client of headless sway, capturing a 1000 Hz tone from
# a private PulseAudio server: sway floats the window as one of fixed size and a resize request
# leaves it as it is; the window with sway's border around it is 1008 pixels wide; it draws the
# tone live; and 20 closes through the compositor, every other one right after a resize
# request, each end the program within 2 s with status 0.
#   wayland.sh KELVARA TONEGEN
set -euo pipefail
kelvara=$1
export KV_TONEGEN=$2
# shellcheck source=tests/e2e/common.sh
source "$(dirname "$0")/common.sh"
# shellcheck source=scripts/testenv/sway.sh
source "$testenv/sway.sh"

e2e_start_tone
kv_start_sway 1600x1200

# The program's container in sway's tree: "TYPE X Y W H WX WY WW WH" (the container with
# sway's border, and the window inside it).
container() {
    kv_sway_tree | jq -r --argjson pid "$1" '
        [.. | objects | select(.pid? == $pid and (.type == "con" or .type == "floating_con"))]
        | first | select(. != null)
        | "\(.type) \(.rect.x) \(.rect.y) \(.rect.width) \(.rect.height) \(.window_rect.x) \(.window_rect.y) \(.window_rect.width) \(.window_rect.height)"'
}
container_changed() { [[ "$(container "$KV_PID")" != "$1" ]]; }
outer_width_is_1008() { [[ "$(container "$1" | awk '{ print $4 }')" == 1008 ]]; }
# The container as sway has arranged it: the same in two looks 300 ms apart (right after a
# change, sway's tree may still show the container before its title bar was set apart).
settled_container() {
    local a b deadline=$((SECONDS + 5 * kv_time_scale))
    a=$(container "$1")
    while ((SECONDS < deadline)); do
        sleep 0.3
        b=$(container "$1")
        [[ $a == "$b" ]] && echo "$a" && return 0
        a=$b
    done
    return 1
}

start() {
    kv_start_program env -u DISPLAY "$kelvara"
    kv_wait_for 20 kv_sway_window "$KV_PID" || kv_fail "no window of the program in sway's tree"
}

# Closes the window through the compositor and expects the program to end within 2 s with
# status 0; the time it took is in closed_ms.
close_and_wait() {
    local start_ms status=0
    start_ms=$(kv_now_ms)
    kv_sway_close "$KV_PID"
    while kill -0 "$KV_PID" 2>/dev/null; do
        (($(kv_now_ms) - start_ms <= $(kv_close_ms))) ||
            kv_fail "close $1: the program still runs $(kv_close_ms) ms after its window was closed"
        sleep 0.01
    done
    wait "$KV_PID" || status=$?
    closed_ms=$(($(kv_now_ms) - start_ms))
    ((status == 0)) || kv_fail "close $1: the program ended with status $status"
    kv_clean_stderr
}

resize_request() {
    swaymsg "[pid=$KV_PID] resize set width 700 px height 400 px" >/dev/null || true
}

start
kv_wait_for 5 outer_width_is_1008 "$KV_PID" ||
    kv_fail "with sway's border the window is not 1008 wide: $(container "$KV_PID")"
placed=$(settled_container "$KV_PID") || kv_fail "sway's tree does not settle: $(container "$KV_PID")"
read -r type x y w h wx wy ww wh <<<"$placed"
echo "sway: $type at $x,$y, ${w}x$h with its border; the window ${ww}x$wh inside"
[[ $type == floating_con ]] || kv_fail "sway does not float the window as one of fixed size: $type"
((wh == 517)) || kv_fail "the window is $wh high, not 517"

# The tone, live, on sway's output.
KV_X0=$((x + wx)) KV_Y0=$((y + wy)) KV_WIN_W=$ww
e2e_sway_tone_live

# A resize request: sway shrinks its container to the size asked for, and the window keeps
# its own size and goes on drawing all of it (the status bar's face reaches its right end).
before=$(container "$KV_PID")
resize_request
# Sway answers the request by changing the container.
kv_wait_for 5 container_changed "$before" || true
placed=$(settled_container "$KV_PID") || kv_fail "sway's tree does not settle: $(container "$KV_PID")"
read -r _ x y _ _ wx wy _ _ <<<"$placed"
KV_X0=$((x + wx)) KV_Y0=$((y + wy))
kv_sway_shot "$KV_TMP/resized.png"
face=$(kv_pixel "$KV_TMP/resized.png" $((KV_X0 + 600)) $((KV_Y0 + 510)))
for corner in "$((ww - 3)) 510" "600 $((wh - 3))"; do
    read -r cx cy <<<"$corner"
    [[ "$(kv_pixel "$KV_TMP/resized.png" $((KV_X0 + cx)) $((KV_Y0 + cy)))" == "$face" ]] ||
        kv_fail "after a resize request the window does not reach ($cx, $cy) any more"
done
echo "after a resize request the window is still ${ww}x$wh"

slowest=0
for i in $(seq 1 20); do
    ((i == 1)) || start
    if ((i % 2 == 0)); then
        resize_request
    fi
    close_and_wait "$i"
    ((closed_ms > slowest)) && slowest=$closed_ms
done
echo "20 closes through the compositor (10 right after a resize request): each ended with" \
    "status 0, the slowest in $slowest ms"
echo "wayland.sh: passed"
