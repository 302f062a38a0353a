#!/usr/bin/env bash
# The display goes away under the running program: its X server is killed (a crash) or ended
# (a logout), or the Wayland compositor (sway) is stopped. The program, capturing a tone from
# a private PulseAudio server, ends within 2 s with exit status 1, writes exactly one line on
# standard error, leaves no sanitizer report, and its recording is gone from the sound server,
# which goes on answering.
#   display_lost.sh x11-killed|x11-ended|wayland KELVARA TONEGEN
set -euo pipefail
case=$1
kelvara=$2
export KV_TONEGEN=$3
# shellcheck source=tests/e2e/common.sh
source "$(dirname "$0")/common.sh"

e2e_start_tone
case $case in
x11-killed | x11-ended)
    kv_start_xvfb 1280x1024
    e2e_open_window "$kelvara"
    display_pid=$KV_XVFB_PID
    signal=KILL
    [[ $case == x11-ended ]] && signal=TERM
    ;;
wayland)
    # shellcheck source=scripts/testenv/sway.sh
    source "$testenv/sway.sh"
    kv_start_sway 1280x1024
    kv_start_program env -u DISPLAY "$kelvara"
    kv_wait_for 20 kv_sway_window "$KV_PID" || kv_fail "no window of the program in sway's tree"
    display_pid=$KV_SWAY_PID
    signal=TERM
    ;;
*) kv_fail "unknown case: $case" ;;
esac

# The program's recordings on the sound server.
recordings() {
    pactl list source-outputs | grep -c "application.process.id = \"$KV_PID\"" || true
}
recording() { (($(recordings) == 1)); }
kv_wait_for 10 recording || kv_fail "the program does not record from the sound server"

limit_ms=$(kv_close_ms)
start=$(kv_now_ms)
kill -"$signal" "$display_pid"
while kill -0 "$KV_PID" 2>/dev/null; do
    (($(kv_now_ms) - start <= limit_ms)) ||
        kv_fail "the program still runs $limit_ms ms after the display went"
    sleep 0.01
done
status=0
wait "$KV_PID" || status=$?
ended_ms=$(($(kv_now_ms) - start))
kv_clean_stderr
((status == 1)) || kv_fail "the program ended with status $status, not 1"
expected="kelvara: the connection to the display was lost"
[[ "$(cat "$KV_TMP/err.log")" == "$expected" ]] ||
    kv_fail "standard error is not the one line \"$expected\""
not_recording() { (($(recordings) == 0)); }
kv_wait_for 2 not_recording || kv_fail "the program's recording is still on the sound server"
pactl info >/dev/null || kv_fail "the sound server does not answer"
echo "display gone ($case, SIG$signal): ended in $ended_ms ms, status 1, one line on standard" \
    "error, its recording gone from the sound server"
echo "display_lost.sh: passed"
