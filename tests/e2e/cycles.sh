#!/usr/bin/env bash
# Starts and closes the real program COUNT times in a row (default 50) while a tone plays on
# a private sound server: each time the window comes up, and closing it at once ends the
# program within 2 s with status 0 and no sanitizer report. Every tenth run waits for the
# first blocks on the screen before it closes, so that both a close during the start of
# capture and a close while blocks flow are exercised.
#   cycles.sh KELVARA XCLOSE TONEGEN [COUNT]
set -euo pipefail
# shellcheck source=tests/e2e/common.sh
source "$(dirname "$0")/common.sh"
e2e_programs "$@"
count=${4:-50}

kv_start_xvfb
e2e_start_tone

slowest=0
total=0
for ((i = 1; i <= count; i++)); do
    kv_start_program "$kelvara"
    window=$(kv_find_window 10) || kv_fail "run $i: no window titled Kelvara appeared"
    if ((i % 10 == 0)); then
        kv_wait_blocks 10 || kv_fail "run $i: no block was processed"
    fi
    kv_close_in "$xclose" "$window" "$KV_PID" >/dev/null || kv_fail "run $i failed"
    # The next run must not find this run's window.
    kv_wait_for 2 bash -c "! xdotool search --name '^Kelvara$'" ||
        kv_fail "run $i: the window is still there after the program ended"
    total=$((total + KV_CLOSE_MS))
    if ((KV_CLOSE_MS > slowest)); then
        slowest=$KV_CLOSE_MS
    fi
done
echo "cycles.sh: $count runs; close took $((total / count)) ms on average, at most $slowest ms"
echo "cycles.sh: passed"
