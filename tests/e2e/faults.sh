#!/usr/bin/env bash
# The real program against a misbehaving sound server, on a private X server:
#   killed         the server is killed (SIGKILL) while the program captures a tone
#   frozen-start   the server is frozen (SIGSTOP) before the program starts
#   frozen-capture the server is frozen while the program captures a tone
#   no-server      no server at all
#   late-server    the server starts only after the program (which does not reconnect: capture
#                  is opened once per run)
# In every case the program neither crashes nor leaves a sanitizer report, its window still
# repaints what another window hid, and closing it ends the program within 2 s, status 0.
#   faults.sh CASE KELVARA XCLOSE TONEGEN
set -euo pipefail
case=$1
# shellcheck source=tests/e2e/common.sh
source "$(dirname "$0")/common.sh"
e2e_programs "${@:2}"

kv_start_xvfb

# Starts the program and waits for its window (at most SECS seconds).
start_program() {
    local t0
    t0=$(date +%s%N)
    kv_start_program "$kelvara"
    window=$(kv_find_window "$1") || kv_fail "no window titled Kelvara appeared"
    echo "window after $((($(date +%s%N) - t0) / 1000000)) ms"
}

# Capture runs: the tone's blocks reach the status bar.
capturing() {
    kv_wait_blocks 10 || kv_fail "no block was processed"
}

# No block was ever processed: status panel 0 is as start-up left it.
no_block() {
    kv_shot
    (($(kv_panel0_ink "$KV_TMP/shot.png") == 0))
}
never_captured() {
    no_block || kv_fail "status panel 0 shows text"
}

# The blocks have stopped: the window stands still.
blocks_stopped() {
    kv_settled_sum 5 >/dev/null || kv_fail "the window keeps changing: blocks still come"
}

case $case in
killed)
    e2e_start_tone
    start_program 10
    capturing
    kill -KILL "$KV_PULSE_PID"
    wait "$KV_PULSE_PID" 2>/dev/null || true
    blocks_stopped
    ;;
frozen-start)
    e2e_start_tone
    kv_freeze_pulse
    # The open waits 1.5 s for the server, then goes on in the background and the window
    # comes up; the one line on standard error comes when the close gives the open up.
    start_program 6
    never_captured
    ;;
frozen-capture)
    e2e_start_tone
    start_program 10
    capturing
    kv_freeze_pulse
    blocks_stopped
    ;;
no-server)
    kv_use_no_pulse
    start_program 10
    never_captured
    ;;
late-server)
    # The program looks where the server will be, before it is there.
    kv_pulse_env "$KV_TMP/pulse"
    start_program 10
    never_captured
    e2e_start_tone
    # The server answers now, and for 2 s the program still shows no block.
    kv_holds_for 2000 no_block || kv_fail "status panel 0 shows text"
    ;;
*)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac

kill -0 "$KV_PID" 2>/dev/null || kv_fail "the program ended by itself"
kv_still_answers
if [[ $case == late-server ]]; then
    never_captured
fi
kv_close_in "$xclose" "$window" "$KV_PID"
if [[ $case == frozen-start ]]; then
    lines=$(grep -c "could not be opened" "$KV_TMP/err.log" || true)
    ((lines == 1)) || kv_fail "$lines lines about the sound input on standard error, not 1"
fi
if [[ -n ${KV_PULSE_PID:-} ]]; then
    kv_thaw_pulse # so that the clean-up's SIGTERM ends it at once
fi
echo "faults.sh $case: passed"
