#!/usr/bin/env bash
# The real program follows the sound in a zoomed chart. A tone at bin 50 (magnitude 300) plays;
# the chart is zoomed with the mouse to bins 80..230 and values 100..450, where no line lies,
# and stays so for some blocks; then the source plays a tone at bin 100 (magnitude 300), inside
# the zoomed view. The first screenshot whose waveform shows the new tone (or the one after it)
# shows its peak in the chart, where bin 100 lies in the zoomed view.
#   zoomed_view.sh KELVARA XCLOSE TONEGEN
set -euo pipefail
# shellcheck source=tests/e2e/common.sh
source "$(dirname "$0")/common.sh"
e2e_programs "$@"

kv_start_xvfb 1440x1024
kv_start_pulse
kv_play_tone 1000 600 # bin 50, magnitude 300

e2e_open_window "$kelvara"
kv_window_origin "$window"
kv_wait_blocks 15 || kv_fail "no block was processed"

# The chart's yellow pixels, "x y" in window coordinates.
yellow() {
    convert "$1" -crop "${KV_WIN_W}x${KV_CHART_H}+$KV_X0+$((KV_Y0 + KV_CHART_Y))" +repage \
        +transparent '#FFFF00' sparse-color:- |
        tr ' ' '\n' | awk -F, -v y0="$KV_CHART_Y" 'NF > 2 { print $1, $2 + y0 }'
}
# How often the waveform's trace crosses the image's middle row: twice per period of the tone.
crossings() {
    kv_region "$1" "$KV_X0" "$KV_Y0" 3 122 $((KV_WIN_W - 6)) 1 |
        awk '$3 == "008000" { if (n == 0 || $1 > last + 3) n++; last = $1 } END { print n + 0 }'
}

# The unzoomed chart with the tone's peak: bin 0 at the line's left end, bin 255 at its right,
# the value 0 at the flat line's row and 300 at the peak's top row.
peak_shown() {
    kv_shot "$KV_TMP/before.png"
    yellow "$KV_TMP/before.png" >"$KV_TMP/before.txt"
    read -r left right top floor <<<"$(awk 'NR == 1 { l = $1; r = $1; t = $2 }
        { if ($1 < l) l = $1; if ($1 > r) r = $1; if ($2 < t) t = $2; rows[$2]++ }
        END { best = 0; for (y in rows) if (rows[y] > best) { best = rows[y]; f = y }
              print l + 0, r + 0, t + 0, f + 0 }' "$KV_TMP/before.txt")"
    ((right - left > 800 && floor - top > 50))
}
kv_wait_for 10 peak_shown || kv_fail "the chart does not show the tone at bin 50"
echo "unzoomed: bins 0..255 at x=$left..$right, values 0 and 300 at rows $floor and $top"
bin_x() { echo $((left + (right - left) * $1 / 255)); }
value_y() { echo $((floor - (floor - top) * $1 / 300)); }

# The zoom, dragged with the mouse towards the lower right.
x0=$(bin_x 80) y0=$(value_y 450) x1=$(bin_x 230) y1=$(value_y 100)
xdotool mousemove $((KV_X0 + x0)) $((KV_Y0 + y0))
xdotool mousedown 1
xdotool mousemove $((KV_X0 + (x0 + x1) / 2)) $((KV_Y0 + (y0 + y1) / 2))
xdotool mousemove $((KV_X0 + x1)) $((KV_Y0 + y1))
xdotool mouseup 1

# No line in the zoomed view, and so for at least 300 ms (six blocks).
no_line() {
    kv_shot "$KV_TMP/zoomed.png"
    ! yellow "$KV_TMP/zoomed.png" | grep -q .
}
kv_wait_for 5 no_line || kv_fail "after the zoom the chart still shows a line"
since=$(kv_now_ms)
until (($(kv_now_ms) - since >= 300)); do
    no_line || kv_fail "the line came back into the zoomed view while the tone at bin 50 played"
done
cp "$KV_TMP/zoomed.png" "${KV_SHOT_COPY:-/dev/null}" 2>/dev/null || true

# The tone at bin 100: the first shot whose waveform shows it in full (200 crossings) shows it in
# the chart too, or the next shot does.
kv_play_tone 2000 600
deadline=$((SECONDS + 10 * kv_time_scale))
seen=""
while ((SECONDS < deadline)); do
    kv_shot "$KV_TMP/after.png"
    n=$(crossings "$KV_TMP/after.png")
    if ((n >= 190 && n <= 210)); then
        seen=1
        break
    fi
done
[[ -n "$seen" ]] || kv_fail "the waveform never showed the tone at bin 100"
yellow "$KV_TMP/after.png" >"$KV_TMP/after.txt"
if [[ ! -s "$KV_TMP/after.txt" ]]; then
    kv_shot "$KV_TMP/after.png"
    yellow "$KV_TMP/after.png" >"$KV_TMP/after.txt"
fi
cp "$KV_TMP/after.png" "${KV_SHOT_COPY_2:-/dev/null}" 2>/dev/null || true
[[ -s "$KV_TMP/after.txt" ]] ||
    kv_fail "the waveform shows the tone at bin 100, the zoomed chart shows no line"

# Where the peak stands: bin 100 is 20 of the view's 150 bins from its left edge, which lies
# where the drag started (the plotting area keeps about its place and width).
read -r peak_x peak_y <<<"$(awk 'NR == 1 || $2 < t { t = $2 } { x[NR] = $1; y[NR] = $2 }
    END { for (i in x) if (y[i] == t) { s += x[i]; n++ } printf "%d %d\n", s / n, t }' "$KV_TMP/after.txt")"
expected=$((left + (right - left) * 20 / 150))
echo "zoomed: the peak at x=$peak_x (row $peak_y), bin 100 expected near x=$expected"
((peak_x >= expected - 25 && peak_x <= expected + 25)) ||
    kv_fail "the peak is at x=$peak_x, not near x=$expected where bin 100 lies"

kv_close_in "$xclose" "$window" "$KV_PID"
echo "zoomed_view.sh: passed"
