#!/usr/bin/env bash
# The real program as a native Wayland client of headless sway, its SWAYSOCK pointing at a
# socket that answers badly (fake_sway.py: a byte every 50 ms, never, 64 MiB, or a border of a
# million pixels): the window comes up at the unframed size (1008 wide inside sway's border),
# draws the tone live, and closes through the compositor within 2 s with status 0, five times.
#   sway_socket_faults.sh MODE KELVARA TONEGEN
set -euo pipefail
mode=$1
kelvara=$2
export KV_TONEGEN=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/common.sh
source "$here/common.sh"
# shellcheck source=scripts/testenv/sway.sh
source "$testenv/sway.sh"

e2e_start_tone
kv_start_sway 1600x1200
fake="$KV_TMP/fake-sway.sock"
python3 "$here/fake_sway.py" "$mode" "$fake" >"$KV_TMP/fake.log" 2>&1 &
kv_track $!
kv_wait_for 10 grep -q ready "$KV_TMP/fake.log" || kv_fail "the fake sway socket did not start"

slowest=0
for round in 1 2 3 4 5; do
    kv_start_program env -u DISPLAY SWAYSOCK="$fake" "$kelvara"
    kv_wait_for 20 kv_sway_window "$KV_PID" || kv_fail "$mode: no window of the program in sway's tree"
    if ((round == 1)); then
        # Sway's own socket for the test's looks: the window's width inside sway's border.
        # Past the program's time limit for one request: a time of the case, not a wait.
        sleep 1.5
        read -r x0 y0 ww wh <<<"$(kv_sway_window "$KV_PID")"
        echo "$mode: the window ${ww}x$wh at $x0,$y0;" \
            "$(cat "$fake.count" 2>/dev/null || echo 0) requests to the fake socket so far"
        ((ww == 1008 && wh == 517)) || kv_fail "$mode: the window is ${ww}x$wh, not 1008x517"
        KV_X0=$x0 KV_Y0=$y0 KV_WIN_W=$ww
        e2e_sway_tone_live "$mode"
        lines=$(grep -c "sway" "$KV_TMP/err.log" || true)
        ((lines <= 1)) || kv_fail "$mode: $lines diagnostic lines about sway"
    fi
    start_ms=$(kv_now_ms)
    kv_sway_close "$KV_PID"
    status=0
    while kill -0 "$KV_PID" 2>/dev/null; do
        (($(kv_now_ms) - start_ms <= $(kv_close_ms))) ||
            kv_fail "$mode: close $round: the program still runs $(kv_close_ms) ms after its window was closed"
        sleep 0.01
    done
    wait "$KV_PID" || status=$?
    ((status == 0)) || kv_fail "$mode: close $round: the program ended with status $status"
    kv_clean_stderr
    took=$(($(kv_now_ms) - start_ms))
    ((took > slowest)) && slowest=$took
done
echo "$mode: 5 closes, each with status 0, the slowest in $slowest ms"
echo "sway_socket_faults.sh $mode: passed"
