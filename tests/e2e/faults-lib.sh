# Helpers of the fault, cycle and soak tests of the real program; sourced after
# scripts/testenv/lib.sh, scripts/testenv/pulse.sh and e2e-lib.sh.
#
#   f_start KELVARA            start the program (output in $KV_TMP/out.log, err.log); sets PID
#   f_shot [FILE]              screenshot of the whole screen (default $KV_TMP/shot.png)
#   f_region FILE X Y W H      checksum of a region of the window's client area in FILE
#   f_panel0_ink FILE          pixels of text in status panel 0 ("Period: ..."), 0 before a block
#   f_wait_blocks SECS         wait until status panel 0 shows text: blocks are processed
#   f_still_answers            the window repaints what a covering window hid
#   f_close_in KELVARA... see below: close the window, check the end within 2 s with status 0
#   f_clean_stderr             no sanitizer report on the program's standard error
#
# Without a window manager the client area is at (282, 148) on the screen. Rows 0..243 are the
# image, 248..494 the chart, 495..516 the status bar.

F_X0=282
F_Y0=148

f_start() {
    "$1" >"$KV_TMP/out.log" 2>"$KV_TMP/err.log" &
    PID=$!
    kv_track "$PID"
}

f_shot() {
    local file=${1:-$KV_TMP/shot.png}
    import -window root PNG24:"$file"
}

f_region() { # FILE X Y W H
    convert "$1" -crop "$4x$5+$((F_X0 + $2))+$((F_Y0 + $3))" +repage -depth 8 rgb:- | md5sum |
        cut -d' ' -f1
}

# Pixels in panel 0 of the status bar (x 3..96, rows 499..512) that differ from the bar's face.
f_panel0_ink() {
    local face
    face=$(e2e_pixel "$1" $((F_X0 + 600)) $((F_Y0 + 505)))
    convert "$1" -crop "94x14+$((F_X0 + 3))+$((F_Y0 + 499))" +repage -depth 8 txt:- |
        awk -v f="$face" 'NR > 1 && substr($0, index($0, "#") + 1, 6) != f' | wc -l
}

f_wait_blocks() {
    local deadline=$((SECONDS + $1))
    while ((SECONDS < deadline)); do
        f_shot "$KV_TMP/wait.png"
        if (($(f_panel0_ink "$KV_TMP/wait.png") > 10)); then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# The whole client area, as a checksum.
f_window_sum() {
    f_region "$1" 0 0 1008 517
}

# Waits until two screenshots 300 ms apart show the same window (no block changes it any
# more) and prints that checksum. Fails after SECS seconds.
f_settled_sum() {
    local deadline=$((SECONDS + $1)) a b
    f_shot "$KV_TMP/settle-a.png"
    a=$(f_window_sum "$KV_TMP/settle-a.png")
    while ((SECONDS < deadline)); do
        sleep 0.3
        f_shot "$KV_TMP/settle-b.png"
        b=$(f_window_sum "$KV_TMP/settle-b.png")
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
f_still_answers() {
    local before after cover deadline
    before=$(f_settled_sum 5) || fail "the window keeps changing; expected it to stand still"
    xmessage -geometry "900x400+$((F_X0 + 50))+$((F_Y0 + 50))" -bg red -fg red -buttons "" \
        cover >/dev/null 2>&1 &
    cover=$!
    kv_track "$cover"
    deadline=$((SECONDS + 5))
    until [[ "$(f_shot "$KV_TMP/cover.png"; e2e_pixel "$KV_TMP/cover.png" $((F_X0 + 500)) \
        $((F_Y0 + 250)))" == "FF0000" ]]; do
        ((SECONDS < deadline)) || fail "the covering window did not appear"
        sleep 0.05
    done
    kill -TERM "$cover"
    wait "$cover" 2>/dev/null || true
    local start
    start=$(date +%s%N)
    deadline=$((SECONDS + 2))
    while :; do
        f_shot "$KV_TMP/uncovered.png"
        after=$(f_window_sum "$KV_TMP/uncovered.png")
        [[ $after == "$before" ]] && break
        ((SECONDS <= deadline)) || fail "the window did not repaint the area a window had hidden"
        sleep 0.05
    done
    echo "repainted $((($(date +%s%N) - start) / 1000000)) ms after being uncovered"
}

# Closes the window as a user would (WM_DELETE_WINDOW) and checks that the program ends
# within 2 s with status 0 and left no sanitizer report. Prints the time the end took.
f_close_in() { # XCLOSE WINDOW PID
    local xclose=$1 window=$2 pid=$3 start now status=0
    start=$(date +%s%N)
    "$xclose" "$window" || fail "could not send the close request"
    while kill -0 "$pid" 2>/dev/null; do
        now=$(date +%s%N)
        if (((now - start) > 2000000000)); then
            fail "the program still runs 2 s after its window was closed"
        fi
        sleep 0.01
    done
    wait "$pid" || status=$?
    F_CLOSE_MS=$((($(date +%s%N) - start) / 1000000))
    ((status == 0)) || fail "the program ended with status $status"
    f_clean_stderr
    echo "closed in ${F_CLOSE_MS} ms, status 0"
}

f_clean_stderr() {
    if grep -E "ERROR: (Address|Leak|Thread)Sanitizer|runtime error:|SUMMARY: [A-Za-z]+Sanitizer" \
        "$KV_TMP/err.log" >&2; then
        fail "a sanitizer reported an error"
    fi
}
