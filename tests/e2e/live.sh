#!/usr/bin/env bash
# The real program, live: a private PulseAudio server whose default input plays a 1000 Hz
# tone, a private X server, and the built program. After a few blocks the screen shows the
# tone's trace in the image and its peak in the spectrum; closing the window as a user would
# ends the program within 2 s with status 0.
#   live.sh KELVARA XCLOSE TONEGEN
set -euo pipefail
# shellcheck source=tests/e2e/common.sh
source "$(dirname "$0")/common.sh"
e2e_programs "$@"

kv_start_xvfb 1440x1024 # wide enough for the whole window, which ends at x = 1290
e2e_start_tone

e2e_open_window "$kelvara"
# The null sink runs steadily after about 1.3 s (later on a loaded machine): wait for the
# first block's text in status panel 0, then for a screenshot that shows the steady tone.
kv_wait_blocks 15 || kv_fail "no block was processed"
shot="$KV_TMP/shot.png"
kv_wait_shot 15 "$shot" kv_shows_tone "$shot" "$KV_X0" "$KV_Y0" 1000 || true
cp "$shot" "${KV_SHOT_COPY:-/dev/null}" 2>/dev/null || true

kv_check_tone "$shot" "$KV_X0" "$KV_Y0" 1000 # bin 50

# The status bar: text in panels 0, 1 and 2, nothing in panel 3.
kv_region "$shot" "$KV_X0" "$KV_Y0" 0 497 1008 18 >"$KV_TMP/status.txt"
face=$(kv_pixel "$shot" $((KV_X0 + 600)) $((KV_Y0 + 505)))
for panel in "3 96" "103 146" "153 196"; do
    read -r from to <<<"$panel"
    ink=$(awk -v a="$from" -v b="$to" -v f="$face" '$1 >= a && $1 <= b && $3 != f' "$KV_TMP/status.txt" | wc -l)
    ((ink > 10)) || kv_fail "no text in the status panel at x=$from..$to"
done
ink=$(awk -v f="$face" '$1 >= 205 && $1 <= 1000 && $2 > 499 && $2 < 513 && $3 != f' "$KV_TMP/status.txt" | wc -l)
((ink == 0)) || kv_fail "panel 3 is not empty"

kv_close_in "$xclose" "$window" "$KV_PID"
echo "live.sh: passed"
