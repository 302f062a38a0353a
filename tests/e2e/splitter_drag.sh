#!/usr/bin/env bash
# The real program drawing a 1000 Hz tone live on a private X server; the splitter is dragged
# with the mouse and screenshots are taken while the button is held: the drag line is seen over
# the waveform and over the chart, every other pixel of what lies under it inverted. Released
# where it was pressed, the layout stays as it was.
#   splitter_drag.sh KELVARA XCLOSE TONEGEN
set -euo pipefail
# shellcheck source=tests/e2e/common.sh
source "$(dirname "$0")/common.sh"
e2e_programs "$@"

kv_start_xvfb 1440x1024
e2e_start_tone

e2e_open_window "$kelvara"
kv_window_origin "$window"
kv_wait_blocks 15 || kv_fail "no block was processed"
kv_wait_shot 15 "$KV_TMP/tone.png" kv_shows_tone "$KV_TMP/tone.png" "$KV_X0" "$KV_Y0" 1000 ||
    kv_check_tone "$KV_TMP/tone.png" "$KV_X0" "$KV_Y0" 1000

# What the screenshots show of the drag line.
# "inside outside checker": inverted pixels of the image in rows 184..187 and elsewhere, and
# 1 when those in the rows are every other one.
image_line() {
    kv_region "$1" "$KV_X0" "$KV_Y0" 0 0 "$KV_WIN_W" "$KV_IMAGE_H" | awk '
        $3 == "FFFFFF" || $3 == "FF7FFF" {
            if ($2 >= 184 && $2 <= 187) { inside++; parity[($1 + $2) % 2]++ } else outside++ }
        END { print inside + 0, outside + 0, (parity[0] == 0 || parity[1] == 0) ? 1 : 0 }'
}
line_over_image() {
    local inside outside checker
    read -r inside outside checker <<<"$(image_line "$1")"
    ((inside == KV_WIN_W * 2 && outside == 0 && checker == 1))
}
# The splitter's rows hold more than its face colour: the line lies over them.
line_over_splitter() {
    (($(kv_region "$1" "$KV_X0" "$KV_Y0" 0 244 "$KV_WIN_W" 4 | awk '{ print $3 }' | sort -u |
        wc -l) > 1))
}
line_at_press() { line_over_splitter "$1" && [[ $(image_line "$1") == "0 0 "* ]]; }
no_line() { ! line_over_splitter "$1"; }
# "inverted other": of the pixels of rows 344..347, those inverted between the picture BEFORE
# and the picture AFTER, and those otherwise changed.
chart_line() { # BEFORE AFTER
    paste -d' ' <(kv_region "$1" "$KV_X0" "$KV_Y0" 0 344 "$KV_WIN_W" 4) \
        <(kv_region "$2" "$KV_X0" "$KV_Y0" 0 344 "$KV_WIN_W" 4) | awk '
        function digit(h) { return index("0123456789ABCDEF", h) - 1 }
        function byte(h) { return 16 * digit(substr(h, 1, 1)) + digit(substr(h, 2, 1)) }
        function inverse(c,   r, g, b) {
            r = 255 - byte(substr(c, 1, 2)); g = 255 - byte(substr(c, 3, 2)); b = 255 - byte(substr(c, 5, 2))
            return sprintf("%02X%02X%02X", r, g, b) }
        $6 == inverse($3) { inverted++; next }
        $6 != $3 { other++ }
        END { print inverted + 0, other + 0 }'
}
line_over_chart() {
    local inverted other
    read -r inverted other <<<"$(chart_line "$KV_TMP/chart-before.png" "$1")"
    ((inverted >= KV_WIN_W * 2 - 40 && inverted <= KV_WIN_W * 2 && other <= 40))
}

# The splitter spans rows 244..247 of the client area; it is pressed in its middle.
press_x=$((KV_X0 + 500)) press_y=$((KV_Y0 + 246))
xdotool mousemove --sync "$press_x" "$press_y"

# Over the waveform: 60 pixels up, the line covers rows 184..187 of the image, which holds
# only black and the trace's green: inverted they are white and FF7FFF, exactly at every other
# pixel of the line, and nowhere else in the image.
xdotool mousedown 1
xdotool mousemove "$press_x" $((press_y - 60))
kv_wait_shot 5 "$KV_TMP/over-image.png" line_over_image "$KV_TMP/over-image.png" || true
cp "$KV_TMP/over-image.png" "${KV_SHOT_COPY:-/dev/null}" 2>/dev/null || true
read -r inside outside checker <<<"$(image_line "$KV_TMP/over-image.png")"
echo "over the waveform: $inside inverted pixels in the line, $outside elsewhere in the image"
((inside == KV_WIN_W * 4 / 2)) ||
    kv_fail "over the waveform $inside pixels of the line are inverted, not $((KV_WIN_W * 2))"
((checker == 1)) || kv_fail "over the waveform the inverted pixels are not every other one"
((outside == 0)) || kv_fail "$outside inverted pixels in the image outside the line"

# Over the chart: 100 pixels down from the press, the line covers rows 344..347. Compared
# with the chart just before (its gradient and grid stand still; only the spectrum's yellow
# line may differ from block to block), half of the line's pixels are inverted.
xdotool mousemove "$press_x" "$press_y"
kv_wait_shot 5 "$KV_TMP/chart-before.png" line_at_press "$KV_TMP/chart-before.png" ||
    kv_fail "back at the press the line did not return over the splitter"
xdotool mousemove "$press_x" $((press_y + 100))
kv_wait_shot 5 "$KV_TMP/over-chart.png" line_over_chart "$KV_TMP/over-chart.png" || true
cp "$KV_TMP/over-chart.png" "${KV_SHOT_COPY_2:-/dev/null}" 2>/dev/null || true
read -r inverted other <<<"$(chart_line "$KV_TMP/chart-before.png" "$KV_TMP/over-chart.png")"
echo "over the chart: $inverted of the line's $((KV_WIN_W * 4)) pixels inverted, $other otherwise changed"
((inverted >= KV_WIN_W * 2 - 40 && inverted <= KV_WIN_W * 2)) ||
    kv_fail "over the chart $inverted pixels of the line are inverted, not about $((KV_WIN_W * 2))"
((other <= 40)) || kv_fail "over the chart $other pixels of the line changed otherwise"

# Released where it was pressed: the chart keeps its height (its top edge's gradient colour is
# still at row 248).
xdotool mousemove "$press_x" "$press_y"
kv_wait_shot 5 "$KV_TMP/back.png" line_at_press "$KV_TMP/back.png" ||
    kv_fail "back at the press the line did not return over the splitter"
xdotool mouseup 1
kv_wait_shot 5 "$KV_TMP/after.png" no_line "$KV_TMP/after.png" ||
    kv_fail "the line stays after the release"
[[ "$(kv_pixel "$KV_TMP/after.png" $((KV_X0 + 3)) $((KV_Y0 + KV_CHART_Y)))" == "1E3E20" ]] ||
    kv_fail "after the release the chart does not start at row $KV_CHART_Y any more"

kv_close_in "$xclose" "$window" "$KV_PID"
echo "splitter_drag.sh: passed"
