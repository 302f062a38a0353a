#!/usr/bin/env bash
# The real program, live: a private PulseAudio server whose default input plays a 1000 Hz
# tone, a private X server, and the built program. After a few blocks the screen shows the
# tone's trace in the image and its peak in the spectrum; closing the window as a user would
# ends the program within 2 s with status 0.
#   live.sh KELVARA XCLOSE TONEGEN
set -euo pipefail
kelvara=$1
xclose=$2
export KV_TONEGEN=$3
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/testenv/lib.sh"
source "$here/../../scripts/testenv/pulse.sh"
source "$here/e2e-lib.sh"

kv_start_xvfb
kv_start_pulse
kv_play_tone 1000 8000 # bin 50; its magnitude, about 4000, is far above the chart's 500

"$kelvara" >"$KV_TMP/out.log" 2>"$KV_TMP/err.log" &
pid=$!
kv_track "$pid"
window=$(e2e_find_window 10) || fail "no window titled Kelvara appeared"
# The null sink runs steadily after about 1.3 s (later on a loaded machine): wait for the
# first block's text in status panel 0, then give it a few blocks more.
source "$here/faults-lib.sh"
f_wait_blocks 15 || fail "no block was processed"
sleep 1.5
shot="$KV_TMP/shot.png"
import -window root PNG24:"$shot"
cp "$shot" "${KV_SHOT_COPY:-/dev/null}" 2>/dev/null || true

# The window is at (282, 148) without a window manager. The image spans rows 0..243 of the
# client area, the chart rows 248..494, the status bar 495..516.
X0=282
Y0=148
region() { # X Y W H: prints "x y RRGGBB" for every pixel, in client coordinates
    convert "$shot" -crop "$3x$4+$((X0 + $1))+$((Y0 + $2))" +repage -depth 8 txt:- |
        awk -v ox="$1" -v oy="$2" -F'[,: ]+' 'NR > 1 {
            print $1 + ox, $2 + oy, substr($0, index($0, "#") + 1, 6) }'
}

# The image: a green frame on black, and the tone's trace inside it.
region 0 0 1008 244 >"$KV_TMP/image.txt"
frame=$(awk '($1 == 0 || $1 == 1007 || $2 == 0 || $2 == 243) && $3 != "008000"' "$KV_TMP/image.txt" | wc -l)
((frame == 0)) || fail "$frame pixels of the image's frame are not green 008000"
other=$(awk '$3 != "008000" && $3 != "000000"' "$KV_TMP/image.txt" | wc -l)
((other == 0)) || fail "$other pixels of the image are neither black nor green"
# A tone of amplitude 8000 swings about 60 rows either side of row 122.
rows=$(awk '$1 > 2 && $1 < 1005 && $2 > 0 && $2 < 243 && $3 == "008000" { print $2 }' "$KV_TMP/image.txt" |
    sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo, hi }')
read -r lo hi <<<"$rows"
((lo >= 55 && lo <= 68 && hi >= 176 && hi <= 189)) || fail "the trace spans rows $lo..$hi"
# 50 periods across the width: the trace crosses the middle row about 100 times.
crossings=$(awk '$2 == 122 && $3 == "008000" && $1 > 2 && $1 < 1005 { print $1 }' "$KV_TMP/image.txt" |
    awk 'NR == 1 || $1 > last + 3 { n++ } { last = $1 } END { print n + 0 }')
((crossings >= 95 && crossings <= 105)) || fail "the trace crosses its middle $crossings times"

# The chart: the gradient from 0x203E1E at its top edge towards black at its bottom.
top=$(e2e_pixel "$shot" $((X0 + 3)) $((Y0 + 248)))
[[ $top == "1E3E20" ]] || fail "the chart's top edge is $top, not 1E3E20"
bottom=$(e2e_pixel "$shot" $((X0 + 3)) $((Y0 + 494)))
[[ $bottom == "000000" || $bottom == "010101" || $bottom == "000100" ]] ||
    fail "the chart's bottom edge is $bottom, not black"

# The spectrum: a yellow line from bin 0 to bin 255 with its peak at bin 50, cut off at the
# top of the plotting area.
region 0 248 1008 247 | awk '$3 == "FFFF00"' >"$KV_TMP/yellow.txt"
[[ -s "$KV_TMP/yellow.txt" ]] || fail "no yellow spectrum line"
read -r left right highest <<<"$(awk 'NR == 1 { l = $1; r = $1; h = $2 }
    { if ($1 < l) l = $1; if ($1 > r) r = $1; if ($2 < h) h = $2 } END { print l, r, h }' "$KV_TMP/yellow.txt")"
peak=$(awk -v h="$highest" '$2 == h { s += $1; n++ } END { printf "%d", s / n }' "$KV_TMP/yellow.txt")
expected=$((left + (right - left) * 50 / 255))
((peak >= expected - 3 && peak <= expected + 3)) ||
    fail "the spectrum's peak is at x=$peak, bin 50 is at x=$expected ($left..$right)"
# Away from the peak the line lies flat near the bottom of the plotting area.
flat=$(awk -v p="$peak" '($1 < p - 20 || $1 > p + 20) && $2 < 400' "$KV_TMP/yellow.txt" | wc -l)
((flat == 0)) || fail "$flat yellow pixels stand high away from the peak"

# The status bar: text in panels 0, 1 and 2, nothing in panel 3.
region 0 497 1008 18 >"$KV_TMP/status.txt"
face=$(e2e_pixel "$shot" $((X0 + 600)) $((Y0 + 505)))
for panel in "3 96" "103 146" "153 196"; do
    read -r from to <<<"$panel"
    ink=$(awk -v a="$from" -v b="$to" -v f="$face" '$1 >= a && $1 <= b && $3 != f' "$KV_TMP/status.txt" | wc -l)
    ((ink > 10)) || fail "no text in the status panel at x=$from..$to"
done
ink=$(awk -v f="$face" '$1 >= 205 && $1 <= 1000 && $2 > 499 && $2 < 513 && $3 != f' "$KV_TMP/status.txt" | wc -l)
((ink == 0)) || fail "panel 3 is not empty"

e2e_close_and_wait "$xclose" "$window" "$pid" 2
echo "live.sh: passed"
