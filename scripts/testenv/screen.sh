# shellcheck shell=bash
# Screenshots of the X display and the checks read from them. Source after lib.sh. Positions
# are in the window's client area, whose top-left corner on the screen is (KV_X0, KV_Y0);
# pictures of the window alone are read with KV_X0=0 KV_Y0=0 (kv_check_tone takes the corner).
#
#   kv_shot [FILE]              screenshot of the whole screen (default $KV_TMP/shot.png)
#   kv_pixel FILE X Y           colour of one pixel of a picture (screen coordinates), RRGGBB
#   kv_region FILE X0 Y0 X Y W H   "x y RRGGBB" per pixel of a region, in window coordinates
#   kv_region_sum FILE X Y W H  checksum of a region of the client area
#   kv_window_sum FILE          checksum of the whole client area
#   kv_panel0_ink FILE          pixels of text in status panel 0 ("Period: ..."), 0 before a block
#   kv_wait_blocks SECS         wait until status panel 0 shows text: blocks are processed
#   kv_settled_sum SECS         wait until the window stands still; print its checksum
#   kv_still_answers            the window repaints what a covering window hid
#   kv_check_tone FILE X0 Y0 FREQ   the picture shows a steady tone of FREQ Hz
#   kv_shows_tone FILE X0 Y0 FREQ   the same as a condition: true or false, nothing printed
#   kv_wait_shot SECS FILE CMD...   screenshots into FILE until CMD (which reads FILE)
#                               succeeds, at most SECS seconds; KV_SHOOTER takes them
#                               (default kv_shot)
#   kv_swing_pixels FILE        pixels of a window picture's trace outside the band the trace
#                               of silence keeps to (rows 110..134 of the waveform view)
#   kv_spectrum_bands FILE      how many of the chart's 50-pixel bands of a window picture
#                               have spectrum well above the floor
#   kv_check_demo_shots DIR     the demo's pictures in DIR show its tones, voice and noise

# The deadlines' scale (lib.sh).
: "${kv_time_scale:=1}"

kv_shot() {
    import -window root PNG24:"${1:-$KV_TMP/shot.png}"
}

kv_pixel() {
    convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- | tail -n 1 | grep -o '#[0-9A-F]\{6\}' | tr -d '#'
}

kv_region() {
    local shot=$1 x0=$2 y0=$3 x=$4 y=$5 w=$6 h=$7
    convert "$shot" -crop "${w}x${h}+$((x0 + x))+$((y0 + y))" +repage -depth 8 txt:- |
        awk -v ox="$x" -v oy="$y" -F'[,: ]+' 'NR > 1 {
            print $1 + ox, $2 + oy, substr($0, index($0, "#") + 1, 6) }'
}

kv_region_sum() {
    convert "$1" -crop "$4x$5+$((KV_X0 + $2))+$((KV_Y0 + $3))" +repage -depth 8 rgb:- | md5sum |
        cut -d' ' -f1
}

kv_window_sum() {
    kv_region_sum "$1" 0 0 "$KV_WIN_W" "$KV_WIN_H"
}

# Pixels in panel 0 of the status bar (x 3..96, rows 499..512) that differ from the bar's face.
kv_panel0_ink() {
    local face
    face=$(kv_pixel "$1" $((KV_X0 + 600)) $((KV_Y0 + 505)))
    convert "$1" -crop "94x14+$((KV_X0 + 3))+$((KV_Y0 + 499))" +repage -depth 8 txt:- |
        awk -v f="$face" 'NR > 1 && substr($0, index($0, "#") + 1, 6) != f' | wc -l
}

kv_wait_shot() {
    local deadline=$((SECONDS + $1 * kv_time_scale)) file=$2
    shift 2
    while :; do
        "${KV_SHOOTER:-kv_shot}" "$file" && "$@" && return 0
        ((SECONDS < deadline)) || return 1
        sleep 0.05
    done
}

kv_wait_blocks() {
    local deadline=$((SECONDS + $1 * kv_time_scale))
    while ((SECONDS < deadline)); do
        kv_shot "$KV_TMP/wait.png"
        if (($(kv_panel0_ink "$KV_TMP/wait.png") > 10)); then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# Two screenshots 300 ms apart show the same window (no block changes it any more).
kv_settled_sum() {
    local deadline=$((SECONDS + $1 * kv_time_scale)) a b
    kv_shot "$KV_TMP/settle-a.png"
    a=$(kv_window_sum "$KV_TMP/settle-a.png")
    while ((SECONDS < deadline)); do
        sleep 0.3
        kv_shot "$KV_TMP/settle-b.png"
        b=$(kv_window_sum "$KV_TMP/settle-b.png")
        if [[ $a == "$b" ]]; then
            echo "$a"
            return 0
        fi
        a=$b
    done
    return 1
}

# The window answers: a red window of another client covers most of it, goes away, and within
# 2 s the program has painted everything it hid exactly as before. Without a window manager
# or backing store, the X server leaves the uncovered area to the program (it would show the
# cover's red, or nothing, if the program did not repaint). Call it while the window no
# longer changes by itself (no blocks arrive).
kv_still_answers() {
    local before after cover deadline start
    before=$(kv_settled_sum 5) || kv_fail "the window keeps changing; expected it to stand still"
    xmessage -geometry "900x400+$((KV_X0 + 50))+$((KV_Y0 + 50))" -bg red -fg red -buttons "" \
        cover >/dev/null 2>&1 &
    cover=$!
    kv_track "$cover"
    deadline=$((SECONDS + 5 * kv_time_scale))
    until [[ "$(kv_shot "$KV_TMP/cover.png"
        kv_pixel "$KV_TMP/cover.png" $((KV_X0 + 500)) $((KV_Y0 + 250)))" == "FF0000" ]]; do
        ((SECONDS < deadline)) || kv_fail "the covering window did not appear"
        sleep 0.05
    done
    kill -TERM "$cover"
    wait "$cover" 2>/dev/null || true
    start=$(kv_now_ms)
    deadline=$((SECONDS + 2 * kv_time_scale))
    while :; do
        kv_shot "$KV_TMP/uncovered.png"
        after=$(kv_window_sum "$KV_TMP/uncovered.png")
        [[ $after == "$before" ]] && break
        ((SECONDS <= deadline)) || kv_fail "the window did not repaint the area a window had hidden"
        sleep 0.05
    done
    echo "repainted $(($(kv_now_ms) - start)) ms after being uncovered"
}

# A picture of the window shows a steady tone of FREQ Hz (a multiple of 20) and amplitude
# 8000: its trace in the image, the chart's gradient, and its peak in the spectrum at the
# tone's bin. kv_check_tone SHOT X0 Y0 FREQ, where (X0, Y0) is the client area's corner in
# SHOT and KV_WIN_W its width (narrower than 1008 inside a frame); calls kv_fail on a mismatch.
kv_check_tone() {
    local shot=$1 x0=$2 y0=$3 freq=$4
    local bin=$((freq / 20))
    local work
    work=$(mktemp -d "${KV_TMP:-${TMPDIR:-/tmp}}/tone-check.XXXXXX")

    # The image: a green frame on black, and the tone's trace inside it.
    kv_region "$shot" "$x0" "$y0" 0 "$KV_IMAGE_Y" "$KV_WIN_W" "$KV_IMAGE_H" >"$work/image.txt"
    local frame other
    frame=$(awk -v r=$((KV_WIN_W - 1)) '($1 == 0 || $1 == r || $2 == 0 || $2 == 243) && $3 != "008000"' "$work/image.txt" | wc -l)
    ((frame == 0)) || kv_fail "$freq Hz: $frame pixels of the image's frame are not green 008000"
    other=$(awk '$3 != "008000" && $3 != "000000"' "$work/image.txt" | wc -l)
    ((other == 0)) || kv_fail "$freq Hz: $other pixels of the image are neither black nor green"
    # A tone of amplitude 8000 swings about 60 rows either side of row 122.
    local lo hi
    read -r lo hi <<<"$(awk -v r=$((KV_WIN_W - 3)) '$1 > 2 && $1 < r && $2 > 0 && $2 < 243 && $3 == "008000" { print $2 }' "$work/image.txt" |
        sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo, hi }')"
    ((${lo:-0} >= 55 && ${lo:-0} <= 68 && ${hi:-0} >= 176 && ${hi:-0} <= 189)) ||
        kv_fail "$freq Hz: the trace spans rows ${lo:-none}..${hi:-none}"
    # BIN periods across the width: the trace crosses the middle row about 2 * BIN times.
    local crossings expected=$((2 * bin)) slack=$((bin / 10 > 5 ? bin / 10 : 5))
    crossings=$(awk -v r=$((KV_WIN_W - 3)) '$2 == 122 && $3 == "008000" && $1 > 2 && $1 < r { print $1 }' "$work/image.txt" |
        awk 'NR == 1 || $1 > last + 3 { n++ } { last = $1 } END { print n + 0 }')
    ((crossings >= expected - slack && crossings <= expected + slack)) ||
        kv_fail "$freq Hz: the trace crosses its middle $crossings times, not about $expected"

    # The chart: the gradient from 0x203E1E at its top edge towards black at its bottom.
    local top bottom
    top=$(kv_pixel "$shot" $((x0 + 3)) $((y0 + KV_CHART_Y)))
    [[ $top == "1E3E20" ]] || kv_fail "$freq Hz: the chart's top edge is $top, not 1E3E20"
    bottom=$(kv_pixel "$shot" $((x0 + 3)) $((y0 + KV_CHART_Y + KV_CHART_H - 1)))
    [[ $bottom == "000000" || $bottom == "010101" || $bottom == "000100" ]] ||
        kv_fail "$freq Hz: the chart's bottom edge is $bottom, not black"

    # The spectrum: a yellow line from bin 0 to bin 255 with its peak at the tone's bin, cut
    # off at the top of the plotting area.
    kv_region "$shot" "$x0" "$y0" 0 "$KV_CHART_Y" "$KV_WIN_W" "$KV_CHART_H" |
        awk '$3 == "FFFF00"' >"$work/yellow.txt"
    [[ -s "$work/yellow.txt" ]] || kv_fail "$freq Hz: no yellow spectrum line"
    local left right highest peak
    read -r left right highest <<<"$(awk 'NR == 1 { l = $1; r = $1; h = $2 }
        { if ($1 < l) l = $1; if ($1 > r) r = $1; if ($2 < h) h = $2 } END { print l, r, h }' "$work/yellow.txt")"
    peak=$(awk -v h="$highest" '$2 == h { s += $1; n++ } END { printf "%d", s / n }' "$work/yellow.txt")
    expected=$((left + (right - left) * bin / 255))
    ((peak >= expected - 3 && peak <= expected + 3)) ||
        kv_fail "$freq Hz: the spectrum's peak is at x=$peak, bin $bin is at x=$expected ($left..$right)"
    # Away from the peak the line lies flat near the bottom of the plotting area.
    local flat
    flat=$(awk -v p="$peak" '($1 < p - 20 || $1 > p + 20) && $2 < 400' "$work/yellow.txt" | wc -l)
    ((flat == 0)) || kv_fail "$freq Hz: $flat yellow pixels stand high away from the peak"
    rm -rf "$work"
}

kv_shows_tone() {
    (kv_check_tone "$@") >/dev/null 2>&1
}

# The pictures of scripts/demo in DIR: each of the window's size; the three tones, each with
# its trace and its spectrum's peak; the voice and the noise, each with a trace that leaves the
# middle row and a spectrum line above the floor over a wide band of bins; the animation of
# the five. Calls kv_fail on a mismatch.
kv_swing_pixels() {
    local above below
    above=$(convert "$1" -crop 1002x109+3+1 +repage -fill black +opaque '#008000' \
        -format '%[fx:round(mean.g / 0.50196 * w * h)]' info:)
    below=$(convert "$1" -crop 1002x108+3+135 +repage -fill black +opaque '#008000' \
        -format '%[fx:round(mean.g / 0.50196 * w * h)]' info:)
    echo $((above + below))
}

kv_spectrum_bands() {
    kv_region "$1" 0 0 0 248 1008 247 |
        awk '$3 == "FFFF00" && $2 < 420 { print int($1 / 50) }' | sort -u | wc -l
}

kv_check_demo_shots() {
    local out=$1 name size frames
    for name in 1-tone-500hz 2-tone-1000hz 3-tone-2000hz 4-speech 5-noise; do
        [[ -s "$out/$name.png" ]] || kv_fail "no picture $name.png"
        size=$(identify -format '%wx%h' "$out/$name.png")
        [[ $size == "1008x517" ]] || kv_fail "$name.png is $size, not the window's 1008x517"
    done
    kv_check_tone "$out/1-tone-500hz.png" 0 0 500
    kv_check_tone "$out/2-tone-1000hz.png" 0 0 1000
    kv_check_tone "$out/3-tone-2000hz.png" 0 0 2000
    for name in 4-speech 5-noise; do
        (($(kv_swing_pixels "$out/$name.png") > 200)) || kv_fail "$name.png: the trace hardly moves"
        (($(kv_spectrum_bands "$out/$name.png") >= 4)) ||
            kv_fail "$name.png: no spectrum above the floor"
    done
    frames=$(identify "$out/demo.gif" | wc -l)
    ((frames == 5)) || kv_fail "the animation has $frames frames, not 5"
}
