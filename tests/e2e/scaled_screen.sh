#!/usr/bin/env bash
# The real program on a screen the platform scales by 2 (QT_SCALE_FACTOR=2), next to the same
# screen unscaled: the design (position, height, controls) is scaled by 2, while the outer
# width stays 1008 screen pixels because it is set after the scaling. The status bar's panel
# borders, read from screenshots, land at twice their unscaled place.
#   scaled_screen.sh PROGRAM SOURCE_DIR
set -euo pipefail
program=$1
src=$2
source "$src/scripts/testenv/lib.sh"

# Room for the scaled window: it reaches 564 + 1008 across and 296 + 1034 down.
kv_start_xvfb 2560x1600
runtime="$KV_TMP/runtime"
mkdir -m 0700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"

# Shows the window at scale $1, checks its geometry against $2, takes a screenshot to $3 and
# leaves the window's position and height in wx, wy, wh.
show() {
    local scale=$1 expected=$2 shot=$3 pid window info hints
    QT_SCALE_FACTOR=$scale "$program" >"$KV_TMP/kelvara-$scale.log" 2>&1 &
    pid=$!
    kv_track "$pid"
    if ! window=$(kv_find_window 20); then
        cat "$KV_TMP/kelvara-$scale.log" >&2
        kv_fail "no viewable window at scale $scale within 20 s"
    fi
    info=$(xwininfo -id "$window")
    wx=$(awk -F: '/Absolute upper-left X/ { print $2 + 0 }' <<<"$info")
    wy=$(awk -F: '/Absolute upper-left Y/ { print $2 + 0 }' <<<"$info")
    ww=$(awk -F: '/  Width/ { print $2 + 0 }' <<<"$info")
    wh=$(awk -F: '/  Height/ { print $2 + 0 }' <<<"$info")
    echo "scale $scale: window at $wx,$wy size ${ww}x$wh"
    [[ "$wx,$wy ${ww}x$wh" == "$expected" ]] || kv_fail "scale $scale: expected $expected"
    # A fixed frame: the smallest and the largest size are the size.
    hints=$(xprop -id "$window" WM_NORMAL_HINTS)
    grep -q "minimum size: $ww by $wh" <<<"$hints" || kv_fail "scale $scale: minimum size: $hints"
    grep -q "maximum size: $ww by $wh" <<<"$hints" || kv_fail "scale $scale: maximum size: $hints"
    # The first paint on the screen: a screenshot shows the status bar's panel edges.
    kv_wait_for 10 painted "$shot" "$wx" $((wy + wh - 11 * scale)) ||
        kv_fail "scale $scale: the window's paint did not reach the screen"
    kill -TERM "$pid"
    kv_wait_for 10 sh -c "! kill -0 $pid 2>/dev/null" || kv_fail "scale $scale: did not end on SIGTERM"
}

# The columns (x) of one row, or the rows (y) of one column, of the window where the status
# bar's panel edges are drawn: pixels clearly darker than the window's face and the highlights.
dark_columns() { # shot x y width
    convert "$1" -crop "${4}x1+$2+$3" -colorspace Gray -depth 8 txt:- |
        awk -F'[,:() ]+' 'NR > 1 && $4 < 200 { print $1 }' | paste -sd' '
}
dark_rows() { # shot x y height
    convert "$1" -crop "1x${4}+$2+$3" -colorspace Gray -depth 8 txt:- |
        awk -F'[,:() ]+' 'NR > 1 && $4 < 200 { print $2 }' | paste -sd' '
}
# A screenshot to FILE shows panel edges in the row at (X, Y).
painted() { # file x y
    import -window root "PNG24:$1" && [[ -n "$(dark_columns "$1" "$2" "$3" 1008)" ]]
}

show 1 "$KV_X0,$KV_Y0 ${KV_WIN_W}x$KV_WIN_H" "$KV_TMP/scale1.png"
row1=$((wh - 11))
cols1=$(dark_columns "$KV_TMP/scale1.png" "$wx" $((wy + row1)) 1008)
# Only the status bar's own rows (495 to 516 of the design), clear of the image and the chart.
rows1=$(dark_rows "$KV_TMP/scale1.png" $((wx + 300)) $((wy + 495)) 22)

show 2 "564,296 1008x1034" "$KV_TMP/scale2.png"
cols2=$(dark_columns "$KV_TMP/scale2.png" "$wx" $((wy + 2 * row1)) 1008)
rows2=$(dark_rows "$KV_TMP/scale2.png" $((wx + 600)) $((wy + 990)) 44)

rows1=$(for r in $rows1; do echo $((r + 495)); done | paste -sd' ')
rows2=$(for r in $rows2; do echo $((r + 990)); done | paste -sd' ')
echo "panel edges across the status bar: scale 1 at x = $cols1; scale 2 at x = $cols2"
echo "status bar's top edge under x = 300 (scaled 600): scale 1 at y = $rows1; scale 2 at y = $rows2"
[[ -n "$cols1" && -n "$rows1" ]] || kv_fail "no status bar found in the unscaled window"
# Every edge of the unscaled window is found again at twice its place, and every edge of the
# scaled window has an unscaled counterpart: a line of one pixel becomes one of two, and a scaled
# line may start one device pixel before twice its place.
matches() { # scaled-list unscaled-list
    local a b ok
    for a in $1; do
        ok=0
        for b in $2; do
            if ((a == 2 * b || a == 2 * b - 1)); then
                ok=1
            fi
        done
        ((ok)) || return 1
    done
    for b in $2; do
        ok=0
        for a in $1; do
            if ((a == 2 * b)); then
                ok=1
            fi
        done
        ((ok)) || return 1
    done
}
matches "$cols2" "$cols1" || kv_fail "the status panels are not laid out at twice their place"
matches "$rows2" "$rows1" || kv_fail "the status bar is not at twice its place"
# The panels end at 100, 150 and 200 logical pixels whatever the screen's scale.
for c in 100 150 200; do
    grep -qw "$((2 * c))" <<<"$cols2" || kv_fail "no panel edge at $((2 * c)) device pixels"
done
echo "the scaled window keeps the layout, 1008 device pixels wide"
