#!/usr/bin/env bash
# The real program when its sound server goes away or comes late, on a private X server:
#   restart-pulseaudio  the server is killed during capture and started again a second
#   restart-pipewire    later with a new tone: the new tone reaches the screen within 3 s of
#                       the new server's start
#   restart-late        the same on PulseAudio with the server away for 5 s: the program's
#                       tries to reconnect have not slowed down beyond that bound
#   frozen-thawed       the server is frozen before the program starts and thawed 2 s later:
#                       capture begins once it answers, with no line on standard error
#   loaded              32 busy loops share one core with the program and the server: capture
#                       begins all the same (an open that outlasts its deadline is the frozen
#                       cases' part; here the open is cheap enough to end within it)
#   cycles [COUNT]      the server killed and started again COUNT times (default 50) during one
#                       run: at the end the tone reaches the screen, and the program holds no
#                       more file descriptors or threads than before, and no more memory
#                       (not under the sanitizers, whose allocator keeps what is freed for
#                       a while; LeakSanitizer checks at the exit instead)
# In every case the program ends within 2 s of its window's close request with status 0, no
# sanitizer report and no line on standard error; where one server lives through the whole
# run, the program opened exactly one recording stream on it (counted from the server's own
# events).
#   recovery.sh CASE KELVARA XCLOSE TONEGEN [COUNT]
set -euo pipefail
case=$1
# shellcheck source=tests/e2e/common.sh
source "$(dirname "$0")/common.sh"
# shellcheck source=scripts/testenv/pipewire.sh
source "$testenv/pipewire.sh"
e2e_programs "${@:2}"

kv_start_xvfb

server=pulseaudio
[[ $case == restart-pipewire ]] && server=pipewire

# Counts the recording streams the server makes, from its own events, for the whole run
# (restarted with each new server).
watch_streams() {
    local lines
    lines=0
    [[ ! -e $KV_TMP/events.log ]] || lines=$(wc -l <"$KV_TMP/events.log")
    pactl subscribe >>"$KV_TMP/events.log" 2>/dev/null &
    kv_track $!
    # pactl subscribe prints nothing until it is subscribed: the server is poked until the
    # subscription reports it.
    kv_wait_for 10 poked_since "$lines" || kv_fail "pactl subscribe reports no event"
}
# Toggles the mute of the output sink, which nothing plays to, twice: two events on a sink.
poked_since() { # LINES: true once the log holds more lines than that
    pactl set-sink-mute nullout toggle && pactl set-sink-mute nullout toggle &&
        (($(wc -l <"$KV_TMP/events.log") > $1))
}
streams_opened() {
    grep -c "Event 'new' on source-output" "$KV_TMP/events.log" || true
}
# No block has been processed: status panel 0 is empty.
no_block() {
    kv_shot
    (($(kv_panel0_ink "$KV_TMP/shot.png") == 0))
}

start_program() {
    local t0
    t0=$(kv_now_ms)
    kv_start_program "$@"
    window=$(kv_find_window "${WINDOW_LIMIT:-10}") || kv_fail "no window titled Kelvara appeared"
    echo "window after $(($(kv_now_ms) - t0)) ms"
}

# The bin of the spectrum's peak in a screenshot, from the yellow line alone: its highest
# point, placed between the line's ends (bins 0 and 255). Only the yellow pixels are listed,
# which ImageMagick does fast enough to look every few tens of milliseconds.
peak_bin() {
    convert "$1" -crop "${KV_WIN_W}x${KV_CHART_H}+$KV_X0+$((KV_Y0 + KV_CHART_Y))" +repage \
        -fill black +opaque "#FFFF00" -transparent black sparse-color: | tr ' ' '\n' |
        awk -F, 'NF >= 2 { n++; x[n] = $1; y[n] = $2 }
            END {
                if (n == 0) { print -1; exit }
                l = x[1]; r = x[1]; h = y[1]
                for (i = 1; i <= n; i++) {
                    if (x[i] < l) l = x[i]; if (x[i] > r) r = x[i]; if (y[i] < h) h = y[i]
                }
                for (i = 1; i <= n; i++) if (y[i] == h) { s += x[i]; m++ }
                if (r == l) { print -1; exit }
                printf "%d\n", (s / m - l) * 255 / (r - l) + 0.5
            }'
}

# Waits at most SECS seconds for the tone of FREQ Hz on the screen; prints how long it took.
wait_tone() {
    local freq=$1 limit_ms=$(($2 * 1000)) start bin
    start=$(kv_now_ms)
    while :; do
        kv_shot "$KV_TMP/tone.png"
        bin=$(peak_bin "$KV_TMP/tone.png")
        if ((bin == freq / 20)); then
            echo $(($(kv_now_ms) - start))
            return 0
        fi
        (($(kv_now_ms) - start < limit_ms)) || return 1
        sleep 0.05
    done
}

# The program's file descriptors, threads and resident memory (kB).
resources() {
    local fds threads rss
    fds=$(find "/proc/$KV_PID/fd" -mindepth 1 -maxdepth 1 | wc -l)
    threads=$(awk '/^Threads:/ { print $2 }' "/proc/$KV_PID/status")
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$KV_PID/status")
    echo "$fds $threads $rss"
}

no_open_line() {
    if grep -q "could not be opened" "$KV_TMP/err.log"; then
        kv_fail "the program says that the sound input could not be opened"
    fi
}

case $case in
restart-pulseaudio | restart-pipewire | restart-late)
    kv_start_server "$server"
    kv_play_tone 1000 8000
    watch_streams
    start_program "$kelvara"
    took=$(wait_tone 1000 10) || kv_fail "the 1000 Hz tone did not reach the screen"
    echo "1000 Hz on the screen after $took ms"
    kv_kill_server
    # How long the server stays away: 1 s, or 5 s, when the program's tries come seldom.
    sleep "$([[ $case == restart-late ]] && echo 5 || echo 1)"
    kv_start_server "$server"
    kv_play_tone 2000 8000
    watch_streams
    took=$(wait_tone 2000 3) || kv_fail "the new server's tone did not reach the screen within 3 s"
    echo "the new server's 2000 Hz tone on the screen $took ms after it started"
    no_open_line
    kv_close_in "$xclose" "$window" "$KV_PID"
    ;;
frozen-thawed)
    kv_start_server "$server"
    kv_play_tone 1000 8000
    watch_streams
    kv_freeze_pulse
    t0=$(kv_now_ms)
    start_program "$kelvara"
    # Until 2 s after the start, no block.
    kv_holds_for $((2000 - ($(kv_now_ms) - t0))) no_block || kv_fail "a block came from a frozen server"
    kv_thaw_pulse
    took=$(wait_tone 1000 3) || kv_fail "the tone did not reach the screen within 3 s of the thaw"
    echo "1000 Hz on the screen $took ms after the thaw"
    no_open_line
    kv_close_in "$xclose" "$window" "$KV_PID"
    ;;
loaded)
    kv_start_server "$server"
    kv_play_tone 1000 8000
    watch_streams
    core=$(($(nproc) - 1))
    # shellcheck disable=SC2086
    for pid in $KV_SERVER_PIDS; do
        taskset -p -c "$core" "$pid" >/dev/null
    done
    for _ in $(seq 1 32); do
        taskset -c "$core" bash -c 'while :; do :; done' &
        kv_track $!
        loops+=($!)
    done
    WINDOW_LIMIT=60 start_program taskset -c "$core" "$kelvara"
    took=$(wait_tone 1000 30) || kv_fail "the tone did not reach the screen within 30 s"
    echo "1000 Hz on the screen $took ms after the window, with 32 busy loops on core $core"
    kill -KILL "${loops[@]}"
    no_open_line
    kv_close_in "$xclose" "$window" "$KV_PID"
    ;;
cycles)
    count=${5:-50}
    kv_start_server "$server"
    kv_play_tone 1000 8000
    watch_streams
    start_program "$kelvara"
    wait_tone 1000 10 >/dev/null || kv_fail "the 1000 Hz tone did not reach the screen"
    read -r fds0 threads0 rss0 <<<"$(resources)"
    for ((i = 1; i <= count; i++)); do
        kv_kill_server
        # Now at once, now while the program waits for its next try, now during its connect.
        sleep "0.$((RANDOM % 6))"
        kv_start_server "$server"
        kv_play_tone $((i % 2 == 0 ? 1000 : 1500)) 8000
        watch_streams
        sleep "0.$((RANDOM % 8))"
        kill -0 "$KV_PID" 2>/dev/null || kv_fail "the program ended during cycle $i"
    done
    kv_play_tone 2000 8000
    took=$(wait_tone 2000 5) || kv_fail "after $count restarts the tone did not reach the screen"
    echo "after $count restarts, 2000 Hz on the screen after $took ms"
    read -r fds threads rss <<<"$(resources)"
    echo "before: $fds0 fds, $threads0 threads, $rss0 kB; after: $fds fds, $threads threads, $rss kB"
    ((fds <= fds0)) || kv_fail "the program holds $((fds - fds0)) more file descriptors"
    ((threads <= threads0)) || kv_fail "the program runs $((threads - threads0)) more threads"
    if [[ -z ${KELVARA_SANITIZED:-} ]]; then
        ((rss - rss0 <= 2048)) || kv_fail "resident memory grew by $((rss - rss0)) kB"
    fi
    no_open_line
    kv_close_in "$xclose" "$window" "$KV_PID"
    ;;
*)
    echo "unknown case $case" >&2
    exit 2
    ;;
esac

opened=$(streams_opened)
if [[ $case == restart-* || $case == cycles ]]; then
    # One stream per server that lived long enough to be reached; never two at once.
    ((opened >= 1)) || kv_fail "no recording stream was seen"
else
    ((opened == 1)) || kv_fail "$opened recording streams were opened, not 1"
fi
echo "recording streams opened: $opened"
echo "recovery.sh $case: passed"
