#!/usr/bin/env bash
# The program with a session bus that answers, one whose peer takes connections and never
# answers (at DBUS_SESSION_BUS_ADDRESS, or without it as the user's bus in XDG_RUNTIME_DIR), and
# a real bus daemon that is stopped (SIGSTOP). The window is viewable within 2 s of the start in
# each; where the bus answers, the toolkit's accessibility bridge, which screen readers go
# through, is on it and standard error is empty; where it does not, standard error is one line
# that says so. Capture runs, and a close as a user would do ends the program with status 0.
#   session_bus.sh answering|silent|silent-runtime|stopped KELVARA XCLOSE TONEGEN
set -euo pipefail
case=$1
# shellcheck source=tests/e2e/common.sh
source "$(dirname "$0")/common.sh"
e2e_programs "$2" "$3" "$4"

e2e_start_tone
kv_start_xvfb 1280x1024
kv_start_session_bus
bus_address=$DBUS_SESSION_BUS_ADDRESS
case $case in
answering)
    # What goes over the bus, to see the program's calls.
    dbus-monitor --address "$bus_address" >"$KV_TMP/monitor.log" 2>&1 &
    kv_track $!
    kv_wait_for 5 grep -q "NameAcquired" "$KV_TMP/monitor.log" ||
        kv_fail "dbus-monitor does not watch the bus"
    ;;
silent | silent-runtime)
    # A peer on its own socket that accepts every connection and never writes a byte.
    silent="$KV_TMP/silent-bus"
    [[ $case == silent-runtime ]] && silent="$XDG_RUNTIME_DIR/bus"
    python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen(16)
held = []
while True:
    held.append(s.accept()[0])
' "$silent" &
    kv_track $!
    kv_wait_for 5 test -S "$silent" || kv_fail "the silent peer did not start"
    if [[ $case == silent ]]; then
        export DBUS_SESSION_BUS_ADDRESS="unix:path=$silent"
    else
        unset DBUS_SESSION_BUS_ADDRESS
    fi
    ;;
stopped) kill -STOP "$KV_BUS_PID" ;;
*) kv_fail "unknown case: $case" ;;
esac

start=$(kv_now_ms)
kv_start_program "$kelvara"
until window=$(kv_find_window 1); do
    (($(kv_now_ms) - start <= 2000)) || kv_fail "no window 2 s after the start ($case bus)"
done
shown_ms=$(($(kv_now_ms) - start))
(( shown_ms <= 2000 )) || kv_fail "the window came $shown_ms ms after the start ($case bus)"
recording() { pactl list source-outputs | grep -q "application.process.id = \"$KV_PID\""; }
kv_wait_for 5 recording || kv_fail "the program does not record"

if [[ $case == answering ]]; then
    [[ ! -s "$KV_TMP/err.log" ]] || kv_fail "standard error: $(cat "$KV_TMP/err.log")"
    # The toolkit's accessibility bridge watches for the accessibility bus's owner.
    a11y() { grep -q "arg0='org.a11y.Bus'" "$KV_TMP/monitor.log"; }
    kv_wait_for 5 a11y || kv_fail "no accessibility bridge on the session bus that answers"
else
    [[ $(wc -l <"$KV_TMP/err.log") -eq 1 ]] ||
        kv_fail "standard error is not one line: $(cat "$KV_TMP/err.log")"
    grep -q "^kelvara: the session bus does not answer" "$KV_TMP/err.log" ||
        kv_fail "standard error: $(cat "$KV_TMP/err.log")"
fi
kv_close_in "$xclose" "$window" "$KV_PID"
[[ $case == stopped ]] && kill -CONT "$KV_BUS_PID"
echo "$case session bus: the window in $shown_ms ms$([[ -s "$KV_TMP/err.log" ]] &&
    echo ", with: $(cat "$KV_TMP/err.log")")"
echo "session_bus.sh: passed"
