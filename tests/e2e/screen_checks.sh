#!/usr/bin/env bash
# The screenshot checks that decide the end-to-end tests (scripts/testenv/screen.sh), on a
# picture of the real window showing a 1000 Hz tone (data/tone-1000hz.png, taken by live.sh)
# and on copies of it altered in one respect each: the unaltered picture must pass, every
# altered one must fail, each for its own reason.
#   screen_checks.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/testenv/lib.sh
source "$here/../../scripts/testenv/lib.sh"
# shellcheck source=scripts/testenv/screen.sh
source "$here/../../scripts/testenv/screen.sh"
picture="$here/data/tone-1000hz.png"

cases=(
    # name | ImageMagick alteration | tone checked | expected: pass, or the failure's words
    "as taken||1000|pass"
    "another tone||2000|the trace crosses its middle"
    "no trace|-fill black -draw 'rectangle 1,1 1006,242'|1000|the trace spans rows"
    "a stray pixel|-fill red -draw 'point 500,30'|1000|neither black nor green"
    "a break in the frame|-fill black -draw 'point 0,120'|1000|frame are not green"
    "no spectrum|-fill black -opaque '#FFFF00'|1000|no yellow spectrum line"
    "no gradient|-fill black -draw 'rectangle 0,248 1007,260'|1000|top edge"
    "spectrum peak moved|-flop|1000|peak is at"
)
for row in "${cases[@]}"; do
    IFS='|' read -r name alteration freq expected <<<"$row"
    altered="$KV_TMP/altered.png"
    eval "convert \"\$picture\" $alteration PNG24:\"\$altered\""
    status=0
    (kv_check_tone "$altered" 0 0 "$freq") >"$KV_TMP/check.log" 2>&1 || status=$?
    if [[ $expected == pass ]]; then
        ((status == 0)) || kv_fail "$name: the check failed: $(cat "$KV_TMP/check.log")"
    else
        ((status != 0)) || kv_fail "$name: the check passed"
        grep -qF "$expected" "$KV_TMP/check.log" ||
            kv_fail "$name: failed for another reason: $(cat "$KV_TMP/check.log")"
    fi
    echo "$name (${freq} Hz): ${expected/#pass/passes}$([[ $expected == pass ]] || echo " (fails)")"
done

# Status panel 0: the block's text shows as ink; painted over with the bar's face, none.
KV_X0=0 KV_Y0=0
ink=$(kv_panel0_ink "$picture")
((ink > 10)) || kv_fail "panel 0's text gives $ink pixels of ink"
face=$(kv_pixel "$picture" 600 505)
convert "$picture" -fill "#$face" -draw "rectangle 3,499 96,512" PNG24:"$KV_TMP/blank.png"
blank=$(kv_panel0_ink "$KV_TMP/blank.png")
((blank == 0)) || kv_fail "an empty panel 0 gives $blank pixels of ink"
echo "panel 0: $ink pixels of ink with its text, $blank without"
echo "screen_checks.sh: passed"
