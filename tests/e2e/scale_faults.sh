#!/usr/bin/env bash
# The program with scale settings it cannot honour: QT_SCALE_FACTOR, QT_SCREEN_SCALE_FACTORS
# and QT_FONT_DPI of 0, negative, nan, inf, text, tiny or huge values, variables whose factors
# together are too large, and an X server's Xft.dpi resource of 100000. Each is refused in one
# line on standard error and the window is shown at 100 %: 1008 x 517 screen pixels, viewable,
# recording (and for one case of each kind drawing the tone); closing it ends the program with status 0, and in the sanitizer builds (which
# check float casts and divisions too) no sanitizer reports anything.
#   scale_faults.sh KELVARA XCLOSE TONEGEN
set -euo pipefail
# shellcheck source=tests/e2e/common.sh
source "$(dirname "$0")/common.sh"
e2e_programs "$1" "$2" "$3"

e2e_start_tone
kv_start_xvfb 1280x1024

# variables|what the line starts with (after "kelvara: ")[|tone: the screen is read for it]
cases=(
    "QT_SCALE_FACTOR=0|ignoring QT_SCALE_FACTOR='0': not a scale between 0.25 and 8|tone"
    "QT_SCALE_FACTOR=nan|ignoring QT_SCALE_FACTOR='nan'"
    "QT_SCALE_FACTOR=-1|ignoring QT_SCALE_FACTOR='-1'"
    "QT_SCALE_FACTOR=inf|ignoring QT_SCALE_FACTOR='inf'"
    "QT_SCALE_FACTOR=1e9|ignoring QT_SCALE_FACTOR='1e9'"
    "QT_SCALE_FACTOR=1e-9|ignoring QT_SCALE_FACTOR='1e-9'"
    "QT_SCALE_FACTOR=two|ignoring QT_SCALE_FACTOR='two'"
    "QT_SCREEN_SCALE_FACTORS=1e30|ignoring QT_SCREEN_SCALE_FACTORS='1e30'|tone"
    "QT_SCREEN_SCALE_FACTORS=screen=0|ignoring QT_SCREEN_SCALE_FACTORS='screen=0'"
    "QT_SCREEN_SCALE_FACTORS=1;nan|ignoring QT_SCREEN_SCALE_FACTORS='1;nan'"
    "QT_FONT_DPI=100000|ignoring QT_FONT_DPI='100000'|tone"
    "QT_FONT_DPI=0|ignoring QT_FONT_DPI='0'"
    "QT_SCALE_FACTOR=4 QT_SCREEN_SCALE_FACTORS=4|ignoring a screen scale of 16|tone"
    "Xft.dpi: 100000|ignoring a screen scale of 1041.67|tone"
)
recording() { pactl list source-outputs | grep -q "application.process.id = \"$KV_PID\""; }
for entry in "${cases[@]}"; do
    IFS='|' read -r variables expected tone <<<"$entry"
    if [[ $variables == Xft.dpi* ]]; then
        echo "$variables" | xrdb -merge
        variables=""
    fi
    # shellcheck disable=SC2086 # the variables are words for env
    kv_start_program env $variables "$kelvara"
    window=$(kv_find_window 10) || kv_fail "$variables: no window"
    size=$(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
    [[ $size == "${KV_WIN_W}x${KV_WIN_H}" ]] || kv_fail "${variables:-Xft.dpi}: the window is $size"
    kv_wait_for 5 recording || kv_fail "${variables:-Xft.dpi}: the program does not record"
    if [[ -n $tone ]]; then
        kv_window_origin "$window"
        kv_wait_shot 10 "$KV_TMP/shot.png" kv_shows_tone "$KV_TMP/shot.png" "$KV_X0" "$KV_Y0" \
            1000 || kv_fail "${variables:-Xft.dpi}: the window does not show the tone at 100 %"
    fi
    kv_close_in "$xclose" "$window" "$KV_PID" >/dev/null
    [[ $(wc -l <"$KV_TMP/err.log") -eq 1 ]] ||
        kv_fail "${variables:-Xft.dpi}: standard error is not one line: $(cat "$KV_TMP/err.log")"
    line=$(cat "$KV_TMP/err.log")
    [[ $line == "kelvara: $expected"* ]] || kv_fail "${variables:-Xft.dpi}: the line is: $line"
    echo "${variables:-Xft.dpi: 100000}: $size, $line"
done
echo "scale_faults.sh: passed"
