#!/usr/bin/env bash
# The real program under a window manager that reports absurd frame extents (kelvara-fakewm):
# as wide as the window, a client of one pixel, negative as a signed number, near 2^32, and a
# flip between none and near 2^32 every 20 ms. The window is first mapped without waiting for
# a frame it cannot have, 1008 wide at (282, 148) (the unframed size and place: the extents are
# ignored, with one line on standard error), stays so, draws the tone live while the extents keep changing, keeps its
# memory, and closes within 2 s with status 0.
#   frame_faults.sh MODE KELVARA XCLOSE TONEGEN FAKEWM
set -euo pipefail
mode=$1
fakewm=$5
# shellcheck source=tests/e2e/common.sh
source "$(dirname "$0")/common.sh"
e2e_programs "$2" "$3" "$4"

kv_start_xvfb 1440x1024
e2e_start_tone
"$fakewm" "$mode" >"$KV_TMP/fakewm.log" 2>&1 &
kv_track $!
kv_wait_for 10 grep -q ready "$KV_TMP/fakewm.log" || kv_fail "the fake window manager did not start"

start_ms=$(kv_now_ms)
e2e_open_window "$kelvara"
echo "$mode: mapped $(($(kv_now_ms) - start_ms)) ms after the start;" \
    "extents now $(xprop -id "$window" _NET_FRAME_EXTENTS)"
client_width() { xwininfo -id "$window" | awk -F: '/  Width/ { print $2 + 0 }'; }
((w = $(client_width), w == 1008)) || kv_fail "$mode: the window is $w wide, not 1008"
# Without a frame the client is at the window's place (the toolkit, which reads the extents
# itself, would move it by them).
kv_window_origin "$window"
[[ "$KV_X0,$KV_Y0" == "282,148" ]] || kv_fail "$mode: the window is at $KV_X0,$KV_Y0, not 282,148"

kv_wait_blocks 15 || kv_fail "$mode: no block was processed"
kv_window_origin "$window"
kv_wait_shot 15 "$KV_TMP/shot.png" kv_shows_tone "$KV_TMP/shot.png" "$KV_X0" "$KV_Y0" 1000 || true
kv_check_tone "$KV_TMP/shot.png" "$KV_X0" "$KV_Y0" 1000
((w = $(client_width), w == 1008)) || kv_fail "$mode: the window became $w wide"
# The program's processor time over three seconds (the extents keep flipping in mode flip).
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$KV_PID/stat"; }
t0=$(cpu_ticks) s0=$(kv_now_ms)
sleep 3
t1=$(cpu_ticks) s1=$(kv_now_ms)
echo "$mode: $(((t1 - t0) * 100000 / $(getconf CLK_TCK) / (s1 - s0))) % of a core over 3 s"
((w = $(client_width), w == 1008)) || kv_fail "$mode: the window became $w wide"
rss=$(awk '/VmRSS/ { print $2 }' "/proc/$KV_PID/status")
echo "$mode: the tone is drawn live, the window 1008 wide, resident memory $((rss / 1024)) MB"
((rss < 200 * 1024)) || kv_fail "$mode: the program takes $((rss / 1024)) MB"
lines=$(grep -c "ignoring" "$KV_TMP/err.log" || true)
((lines == 1)) || kv_fail "$mode: $lines diagnostic lines, not 1"
kv_close_in "$xclose" "$window" "$KV_PID"
echo "frame_faults.sh $mode: passed"
