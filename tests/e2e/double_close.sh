#!/usr/bin/env bash
# The real program, capturing a tone from a private sound server on a private X server, gets
# more than one close request:
#   at-once        two WM_DELETE_WINDOW sent back to back while it captures
#   busy           the program is stopped (SIGSTOP) as a busy program would not answer; the
#                  user clicks close twice (two WM_DELETE_WINDOW, from two senders); then it
#                  goes on (SIGCONT) and finds both waiting
#   frozen-server  the server is frozen (SIGSTOP) before the program starts, so the open gives
#                  up; then two WM_DELETE_WINDOW back to back
# In every case the program ends within 2 s of the closes reaching it, with status 0 and no
# sanitizer report. With a working server the program recorded through one stream only: while
# it captures the server has exactly one recording stream (source-output), and from then on to
# the program's end the server creates none (read from the server's own events, whichever way
# the program records; PortAudio's start-up also opens short-lived probing streams before its
# recording stream, which the count leaves out by starting once capture runs). The program
# wrote nothing to standard error. With the frozen server it wrote at most one line.
#   double_close.sh CASE KELVARA XCLOSE TONEGEN
set -euo pipefail
case=$1
# shellcheck source=tests/e2e/common.sh
source "$(dirname "$0")/common.sh"
e2e_programs "${@:2}"

kv_start_xvfb
e2e_start_tone

# The server's events from now on, one line each ("Event 'new' on source-output #3"). Ready
# once it has reported a change made for the purpose.
events="$KV_TMP/events.log"
pactl subscribe >"$events" 2>&1 &
kv_track $!
subscribed() {
    pactl set-sink-mute nullout toggle
    grep -q "on sink" "$events"
}
kv_wait_for 10 subscribed || kv_fail "pactl subscribe reports no events"

# Recording streams the server created (new), or removed (remove), so far; with a line number,
# after that line of the events.
streams() {
    tail -n +$((${2:-0} + 1)) "$events" | grep -c "Event '$1' on source-output" || true
}

# The program's own lines on standard error (a library's noise left out).
program_lines() {
    grep -c "^kelvara: " "$KV_TMP/err.log" || true
}

# A closer for kv_close_in: sends COUNT close requests at once.
closer="$KV_TMP/close-twice"
# shellcheck disable=SC2016 # "$1" is the closer's own argument
printf '#!/bin/sh\nexec "%s" "$1" 2\n' "$xclose" >"$closer"
chmod +x "$closer"

case $case in
at-once | busy)
    e2e_open_window "$kelvara"
    kv_wait_blocks 10 || kv_fail "no block was processed"
    recording=$(pactl list short source-outputs | wc -l)
    ((recording == 1)) || kv_fail "$recording recording streams while capturing, not 1"
    mark=$(wc -l <"$events")
    if [[ $case == busy ]]; then
        kill -STOP "$KV_PID"
        # Each request has reached the X server when kelvara-xclose returns.
        "$xclose" "$window" || kv_fail "could not send the first close request"
        "$xclose" "$window" || kv_fail "could not send the second close request"
        # Both requests wait for the program; it takes them up again when it goes on.
        printf '#!/bin/sh\nexec kill -CONT %s\n' "$KV_PID" >"$closer"
    fi
    kv_close_in "$closer" "$window" "$KV_PID"
    # The server removes the stream when the program closes it, or at the latest when the
    # program's connection ends.
    kv_wait_for 5 test "$(streams remove)" -ge "$(streams new)" ||
        kv_fail "the server did not remove the program's recording streams"
    (($(streams new "$mark") == 0)) ||
        kv_fail "the server created $(streams new "$mark") more streams after the recording one"
    (($(program_lines) == 0)) || kv_fail "the program wrote to standard error"
    echo "one recording stream, none opened after it; nothing on standard error"
    ;;
frozen-server)
    kv_freeze_pulse
    kv_start_program "$kelvara"
    # The open gives up after its deadline; the window comes up after that.
    window=$(kv_find_window 6) || kv_fail "no window titled Kelvara appeared"
    kv_close_in "$closer" "$window" "$KV_PID"
    lines=$(program_lines)
    ((lines <= 1)) || kv_fail "the program wrote $lines lines to standard error, not at most 1"
    kv_thaw_pulse # so that the clean-up's SIGTERM ends it at once
    echo "$lines line(s) on standard error"
    ;;
*)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac
echo "double_close.sh $case: passed"
