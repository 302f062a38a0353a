#!/usr/bin/env bash
# The program's window is taken away by another X client while it captures a tone: destroyed
# (XDestroyWindow), destroyed with the frame of a reparenting window manager that is killed
# and had not put it in its save-set, or its client killed (XKillClient, xdotool windowkill,
# which ends the program's connection to the display). The program ends within 2 s with
# status 1 and one line on standard error, and its recording is gone from the sound server.
# A window manager that does keep its windows (openbox, killed with SIGKILL) gives the window
# back: the program goes on and a close ends it as usual.
#   window_destroyed.sh destroy|frame-killed|client-killed|openbox-killed KELVARA XCLOSE TONEGEN
set -euo pipefail
case=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/common.sh
source "$here/common.sh"
e2e_programs "$2" "$3" "$4"
faults="$here/x_window_faults.py"

e2e_start_tone
kv_start_xvfb 1280x1024
expected="kelvara: the window was destroyed by another program"
if [[ $case == openbox-killed ]]; then
    # shellcheck source=scripts/testenv/wm.sh
    source "$testenv/wm.sh"
    kv_start_wm openbox
fi
e2e_open_window "$kelvara"
recordings() {
    pactl list source-outputs | grep -c "application.process.id = \"$KV_PID\"" || true
}
recording() { (($(recordings) == 1)); }
kv_wait_for 10 recording || kv_fail "the program does not record from the sound server"

start=$(kv_now_ms)
case $case in
destroy) python3 "$faults" destroy "$window" ;;
frame-killed)
    python3 "$faults" frame "$window" >"$KV_TMP/frame.log" 2>&1 &
    frame_pid=$!
    kv_track "$frame_pid"
    kv_wait_for 5 grep -q framed "$KV_TMP/frame.log" || kv_fail "the window was not framed"
    reparented() { xwininfo -id "$window" -tree | grep -q "Parent window id: 0x" &&
        ! xwininfo -id "$window" -tree | grep -q "Parent window id: .*(the root window)"; }
    kv_wait_for 5 reparented || kv_fail "the window is not in the frame"
    start=$(kv_now_ms)
    kill -KILL "$frame_pid"
    ;;
client-killed)
    xdotool windowkill "$window"
    expected="kelvara: the connection to the display was lost"
    ;;
openbox-killed)
    kill -KILL "$KV_WM_PID"
    # The window is back on the root, viewable, and the program goes on.
    kv_holds_for 1000 kill -0 "$KV_PID" || kv_fail "the program ended with its window manager"
    [[ $(kv_find_window 5) == "$window" ]] || kv_fail "the window is not viewable any more"
    [[ ! -s "$KV_TMP/err.log" ]] || kv_fail "standard error: $(cat "$KV_TMP/err.log")"
    kv_close_in "$xclose" "$window" "$KV_PID"
    echo "openbox killed: the window came back and the program went on"
    echo "window_destroyed.sh: passed"
    exit 0
    ;;
*) kv_fail "unknown case: $case" ;;
esac

limit_ms=$(kv_close_ms)
while kill -0 "$KV_PID" 2>/dev/null; do
    (($(kv_now_ms) - start <= limit_ms)) || kv_fail "the program still runs $limit_ms ms after its window went"
    sleep 0.01
done
status=0
wait "$KV_PID" || status=$?
ended_ms=$(($(kv_now_ms) - start))
kv_clean_stderr
((status == 1)) || kv_fail "the program ended with status $status, not 1"
[[ "$(cat "$KV_TMP/err.log")" == "$expected" ]] ||
    kv_fail "standard error is not the one line \"$expected\""
not_recording() { (($(recordings) == 0)); }
kv_wait_for 2 not_recording || kv_fail "the program's recording is still on the sound server"
echo "window taken away ($case): ended in $ended_ms ms, status 1, \"$expected\""
echo "window_destroyed.sh: passed"
