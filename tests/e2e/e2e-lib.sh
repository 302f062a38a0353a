# Helpers of the end-to-end tests; sourced after scripts/testenv/lib.sh.

fail() {
    echo "FAIL: $*" >&2
    if [[ -s "${KV_TMP:-/nonexistent}/err.log" ]]; then
        echo "--- the program's standard error (last lines):" >&2
        tail -n 20 "$KV_TMP/err.log" >&2
    fi
    exit 1
}

# Prints the id of the window titled Kelvara, waiting at most SECS seconds for it.
e2e_find_window() {
    local limit=$1 id=""
    local deadline=$((SECONDS + limit))
    while ((SECONDS < deadline)); do
        id=$(xdotool search --name '^Kelvara$' 2>/dev/null | head -n 1 || true)
        if [[ -n $id ]] && xwininfo -id "$id" 2>/dev/null | grep -q "IsViewable"; then
            echo "$id"
            return 0
        fi
        sleep 0.05
    done
    return 1
}

# Prints the colour of one pixel of a PNG as RRGGBB.
e2e_pixel() {
    convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- | tail -n 1 | grep -o '#[0-9A-F]\{6\}' | tr -d '#'
}

# Closes the window as a user would and checks that the program ends within SECS seconds
# with exit status 0.
e2e_close_and_wait() {
    local xclose=$1 window=$2 pid=$3 limit=$4
    "$xclose" "$window" || fail "could not send the close request"
    local deadline=$((SECONDS + limit)) start=$SECONDS
    while kill -0 "$pid" 2>/dev/null; do
        if ((SECONDS > deadline)); then
            fail "the program still runs ${limit} s after its window was closed"
        fi
        sleep 0.02
    done
    local status=0
    wait "$pid" || status=$?
    ((status == 0)) || fail "the program ended with status $status"
    echo "closed after $((SECONDS - start)) s, status 0"
}

# Prints "x y RRGGBB" for every pixel of a region of a screenshot, in the window's own
# coordinates: e2e_region SHOT X0 Y0 X Y W H, where (X0, Y0) is the window's top-left corner
# in SHOT (282, 148 on a whole screen without a window manager; 0, 0 on a cropped picture).
e2e_region() {
    local shot=$1 x0=$2 y0=$3 x=$4 y=$5 w=$6 h=$7
    convert "$shot" -crop "${w}x${h}+$((x0 + x))+$((y0 + y))" +repage -depth 8 txt:- |
        awk -v ox="$x" -v oy="$y" -F'[,: ]+' 'NR > 1 {
            print $1 + ox, $2 + oy, substr($0, index($0, "#") + 1, 6) }'
}

# Checks that a screenshot of the window shows a steady tone of FREQ Hz (a multiple of 20)
# and amplitude 8000: its trace in the image, the chart's gradient, and its peak in the
# spectrum at the tone's bin. e2e_check_tone SHOT X0 Y0 FREQ; calls fail on a mismatch.
# The image spans rows 0..243 of the client area, the chart rows 248..494, the status bar
# 495..516.
e2e_check_tone() {
    local shot=$1 x0=$2 y0=$3 freq=$4
    local bin=$((freq / 20))
    local work
    work=$(mktemp -d "${KV_TMP:-${TMPDIR:-/tmp}}/tone-check.XXXXXX")

    # The image: a green frame on black, and the tone's trace inside it.
    e2e_region "$shot" "$x0" "$y0" 0 0 1008 244 >"$work/image.txt"
    local frame other
    frame=$(awk '($1 == 0 || $1 == 1007 || $2 == 0 || $2 == 243) && $3 != "008000"' "$work/image.txt" | wc -l)
    ((frame == 0)) || fail "$freq Hz: $frame pixels of the image's frame are not green 008000"
    other=$(awk '$3 != "008000" && $3 != "000000"' "$work/image.txt" | wc -l)
    ((other == 0)) || fail "$freq Hz: $other pixels of the image are neither black nor green"
    # A tone of amplitude 8000 swings about 60 rows either side of row 122.
    local lo hi
    read -r lo hi <<<"$(awk '$1 > 2 && $1 < 1005 && $2 > 0 && $2 < 243 && $3 == "008000" { print $2 }' "$work/image.txt" |
        sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo, hi }')"
    ((lo >= 55 && lo <= 68 && hi >= 176 && hi <= 189)) || fail "$freq Hz: the trace spans rows $lo..$hi"
    # BIN periods across the width: the trace crosses the middle row about 2 * BIN times.
    local crossings expected=$((2 * bin)) slack=$((bin / 10 > 5 ? bin / 10 : 5))
    crossings=$(awk '$2 == 122 && $3 == "008000" && $1 > 2 && $1 < 1005 { print $1 }' "$work/image.txt" |
        awk 'NR == 1 || $1 > last + 3 { n++ } { last = $1 } END { print n + 0 }')
    ((crossings >= expected - slack && crossings <= expected + slack)) ||
        fail "$freq Hz: the trace crosses its middle $crossings times, not about $expected"

    # The chart: the gradient from 0x203E1E at its top edge towards black at its bottom.
    local top bottom
    top=$(e2e_pixel "$shot" $((x0 + 3)) $((y0 + 248)))
    [[ $top == "1E3E20" ]] || fail "$freq Hz: the chart's top edge is $top, not 1E3E20"
    bottom=$(e2e_pixel "$shot" $((x0 + 3)) $((y0 + 494)))
    [[ $bottom == "000000" || $bottom == "010101" || $bottom == "000100" ]] ||
        fail "$freq Hz: the chart's bottom edge is $bottom, not black"

    # The spectrum: a yellow line from bin 0 to bin 255 with its peak at the tone's bin, cut
    # off at the top of the plotting area.
    e2e_region "$shot" "$x0" "$y0" 0 248 1008 247 | awk '$3 == "FFFF00"' >"$work/yellow.txt"
    [[ -s "$work/yellow.txt" ]] || fail "$freq Hz: no yellow spectrum line"
    local left right highest peak
    read -r left right highest <<<"$(awk 'NR == 1 { l = $1; r = $1; h = $2 }
        { if ($1 < l) l = $1; if ($1 > r) r = $1; if ($2 < h) h = $2 } END { print l, r, h }' "$work/yellow.txt")"
    peak=$(awk -v h="$highest" '$2 == h { s += $1; n++ } END { printf "%d", s / n }' "$work/yellow.txt")
    expected=$((left + (right - left) * bin / 255))
    ((peak >= expected - 3 && peak <= expected + 3)) ||
        fail "$freq Hz: the spectrum's peak is at x=$peak, bin $bin is at x=$expected ($left..$right)"
    # Away from the peak the line lies flat near the bottom of the plotting area.
    local flat
    flat=$(awk -v p="$peak" '($1 < p - 20 || $1 > p + 20) && $2 < 400' "$work/yellow.txt" | wc -l)
    ((flat == 0)) || fail "$freq Hz: $flat yellow pixels stand high away from the peak"
    rm -rf "$work"
}
