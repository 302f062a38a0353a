#!/usr/bin/env bash
# The real program on a screen the platform scales by 2 (QT_SCALE_FACTOR=2), recording silence
# from a private sound server: the waveform is drawn in screen pixels, so its trace is one
# screen pixel thick, on the middle row of the image's 488 screen pixels, and spans the image's
# 1008 screen pixels; the frame is one screen pixel wide.
#   scaled_trace.sh KELVARA XCLOSE TONEGEN
set -euo pipefail
# shellcheck source=tests/e2e/common.sh
source "$(dirname "$0")/common.sh"
e2e_programs "$@"

kv_start_xvfb 2560x1600 # the scaled window reaches 564 + 1008 across and 296 + 1034 down
kv_start_pulse
kv_play_silence
QT_SCALE_FACTOR=2 e2e_open_window "$kelvara"
kv_window_origin "$window"
echo "window at $KV_X0,$KV_Y0"

# The image: 504 x 244 units of the layout, 1008 x 488 screen pixels; silence lies on row 244.
w=1008 h=488 mid=244
row_colours() { # shot y: the distinct colours of row y across the image, with their counts
    kv_region "$1" "$KV_X0" "$KV_Y0" 0 "$2" "$w" 1 | awk '{ print $3 }' | sort | uniq -c |
        awk '{ printf "%s:%s ", $2, $1 }'
}
deadline=$((SECONDS + 15 * kv_time_scale))
while :; do
    kv_shot
    [[ $(row_colours "$KV_TMP/shot.png" "$mid") == "008000:$w " ]] && break
    ((SECONDS < deadline)) || kv_fail "no trace across row $mid: $(row_colours "$KV_TMP/shot.png" "$mid")"
    sleep 0.2
done
above=$(row_colours "$KV_TMP/shot.png" $((mid - 1)))
below=$(row_colours "$KV_TMP/shot.png" $((mid + 1)))
echo "row $((mid - 1)): $above; row $mid: $w green; row $((mid + 1)): $below"
# Beside the trace only the frame's two columns are green.
[[ $above == "000000:$((w - 2)) 008000:2 " ]] || kv_fail "the trace is thicker than one pixel above"
[[ $below == "000000:$((w - 2)) 008000:2 " ]] || kv_fail "the trace is thicker than one pixel below"
[[ $(row_colours "$KV_TMP/shot.png" 0) == "008000:$w " ]] || kv_fail "no frame along the top"
[[ $(row_colours "$KV_TMP/shot.png" 1) == "000000:$((w - 2)) 008000:2 " ]] ||
    kv_fail "the frame's top edge is not one pixel high"
[[ $(row_colours "$KV_TMP/shot.png" $((h - 1))) == "008000:$w " ]] ||
    kv_fail "no frame along the bottom at row $((h - 1))"
cp "$KV_TMP/shot.png" "${KV_SHOT_COPY:-/dev/null}" 2>/dev/null || true
kv_close_in "$xclose" "$window" "$KV_PID"
echo "scaled_trace.sh: passed"
