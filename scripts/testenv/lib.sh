# shellcheck shell=bash
# The shell library of everything that runs the real program: the tests, the demo, the soak
# and the measuring script. Source this file from bash first; the starters of the test
# environments (pulse.sh, pipewire.sh, wm.sh, sway.sh) and the screenshot checks (screen.sh)
# build on it. Every name here starts with kv_.
#
# Processes and waits
#   kv_track PID            have PID stopped (SIGTERM, then SIGKILL) when the script ends
#   kv_wait_for SECS CMD... run CMD until it succeeds, at most SECS seconds
#   kv_holds_for MS CMD...  run CMD over MS milliseconds; false as soon as it fails once
#   kv_settled SECS CMD...  run CMD until two outputs 300 ms apart are the same, at most
#                           SECS seconds; print that output
#   kv_now_ms               the time in milliseconds
#   kv_close_ms             the bound on the time the program takes to end after its window
#                           goes: 2000, or KV_SANITIZER_SLOWDOWN (default 4) times that in a
#                           sanitizer build (KELVARA_SANITIZED set, as the test files do)
#   kv_fail MESSAGE         print MESSAGE (after KV_FAIL_PREFIX, default "FAIL: ") and the
#                           program's last lines of standard error; exit 1
#   kv_left_running MARK    "PID command" of every process whose TMPDIR is MARK or inside it
#   kv_start_session_bus    a private D-Bus session bus in KV_TMP; exports its address
#   kv_no_sound_server      export a private, empty runtime folder (XDG_RUNTIME_DIR,
#                           PULSE_RUNTIME_PATH) in which no sound server is reachable
#
# The display and the program
#   kv_start_xvfb [WxH]     a private X server on a free display; exports DISPLAY (the
#                           default, 1440x1024, has room for the window at its designed place)
#   kv_start_program PROGRAM [ARGS...]   start it (output in $KV_TMP/out.log and err.log);
#                           its PID is in KV_PID
#   kv_viewable_window      print the id of the viewable window titled Kelvara, if one is
#                           now; false if none is
#   kv_find_window SECS     the same, waiting for it at most SECS seconds
#   kv_window_origin WINDOW set KV_X0 and KV_Y0 to the window's client area on the screen
#   kv_close_in XCLOSE WINDOW PID [SECS]  close as a user would; the program must end within
#                           SECS seconds (default: kv_close_ms) with status 0 and no sanitizer
#                           report
#   kv_clean_stderr         no sanitizer report in $KV_TMP/err.log
#
# Everything started here is stopped by process id when the sourcing script exits, also on
# SIGINT and SIGTERM. KV_TMP is a private folder of the run, removed at the end. Whatever the
# run starts (window managers, compositors, servers, the program, lintian...) keeps its
# settings, caches and temporary files there: HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME,
# XDG_DATA_HOME, XDG_STATE_HOME, XDG_RUNTIME_DIR and TMPDIR all point into KV_TMP, so that
# nothing is written into the user's own home or left in /tmp.

KV_TMP=$(mktemp -d "${TMPDIR:-/tmp}/kelvara-test.XXXXXX")
export KV_TMP
kv_user="$KV_TMP/user"
mkdir -p "$kv_user/home/.config" "$kv_user/home/.cache" "$kv_user/home/.local/share" \
    "$kv_user/home/.local/state" "$kv_user/tmp"
mkdir -m 700 "$kv_user/runtime"
export HOME="$kv_user/home" XDG_CONFIG_HOME="$kv_user/home/.config" \
    XDG_CACHE_HOME="$kv_user/home/.cache" XDG_DATA_HOME="$kv_user/home/.local/share" \
    XDG_STATE_HOME="$kv_user/home/.local/state" XDG_RUNTIME_DIR="$kv_user/runtime" \
    TMPDIR="$kv_user/tmp"
# Nothing the run starts reads the terminal: a child that a `timeout` puts in a process group
# of its own would be stopped by the terminal as soon as it touched it.
exec </dev/null
kv_pids=()
kv_paths=() # folders outside KV_TMP to remove at the end

# The window's design, in pixels of its client area. Without a window manager the client area
# is at (282, 148) on the screen; kv_window_origin finds it under one.
# shellcheck disable=SC2034 # read by the scripts that source this file
{
    KV_WIN_W=1008
    KV_WIN_H=517
    KV_X0=282
    KV_Y0=148
    KV_IMAGE_Y=0    # the waveform image: rows 0..243
    KV_IMAGE_H=244
    KV_CHART_Y=248  # the spectrum chart: rows 248..494
    KV_CHART_H=247
    KV_STATUS_Y=495 # the status bar: rows 495..516
    KV_STATUS_H=22
}

kv_track() { kv_pids+=("$1"); }

# True while PID is a child of this script. A tracked process that has ended and been waited
# for gives its number back to the system, which soon hands it to another process (process
# numbers wrap at 32768 here, and a parallel test run goes through them in a minute): that
# one must not be stopped.
kv_ours() {
    local stat ppid
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) } # after the command name, which may hold spaces
    read -r _ ppid _ <<<"$stat"
    [[ $ppid == "$$" ]]
}

# Stops one tracked process: SIGTERM, up to 3 s, then SIGKILL.
kv_stop_pid() {
    local pid=$1
    kv_ours "$pid" || return 0
    kill -CONT "$pid" 2>/dev/null || true # a frozen process cannot act on SIGTERM
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in $(seq 1 30); do
        if ! { kv_ours "$pid" && kill -0 "$pid" 2>/dev/null; }; then
            break
        fi
        sleep 0.1
    done
    if kv_ours "$pid"; then
        kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
}

# The lock files of X displays whose server is gone, and their sockets: what an X server or a
# compositor's Xwayland leaves in /tmp when it had to be killed (on a loaded machine, when it
# did not end within 3 s of SIGTERM). Only the current user's, and only where the process the
# lock names no longer runs: X servers take such a lock as stale themselves.
kv_remove_stale_x_locks() {
    local lock pid display
    for lock in /tmp/.X*-lock; do
        [[ -f $lock && -O $lock ]] || continue
        read -r pid <"$lock" 2>/dev/null || continue
        [[ $pid =~ ^[0-9]+$ ]] || continue
        [[ -e /proc/$pid ]] && continue # still running
        display=${lock#/tmp/.X}
        display=${display%-lock}
        rm -f "$lock"
        if [[ -S /tmp/.X11-unix/X$display && -O /tmp/.X11-unix/X$display ]]; then
            rm -f "/tmp/.X11-unix/X$display"
        fi
    done
}

kv_cleanup() {
    local i
    for ((i = ${#kv_pids[@]} - 1; i >= 0; i--)); do
        kv_stop_pid "${kv_pids[i]}"
    done
    kv_remove_stale_x_locks
    rm -rf "$KV_TMP" ${kv_paths[@]+"${kv_paths[@]}"}
}
trap kv_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# How many times longer than on an idle machine a wait for a condition may take before it
# gives up: scripts/test sets KV_TIME_SCALE from the load it finds before the tests (as it
# does for the tests' own time limits); 1 unless set. Every deadline below and in the tests
# (SECONDS + N * kv_time_scale) is scaled by it.
kv_time_scale=${KV_TIME_SCALE:-1}
[[ $kv_time_scale =~ ^[1-9][0-9]*$ ]] || kv_time_scale=1

# The X sockets' folder, made as an X server makes it where a system's boot made none: the
# Xwayland of mutter and of KWin refuse to start without it (an X server of the tests makes it
# as it starts). The test run removes it at its end if it made it and it is empty.
kv_x11_socket_folder() {
    [[ -d /tmp/.X11-unix ]] || mkdir -m 1777 /tmp/.X11-unix 2>/dev/null || true
}

kv_wait_for() {
    local limit=$1
    shift
    local deadline=$((SECONDS + limit * kv_time_scale))
    until "$@" >/dev/null 2>&1; do
        if ((SECONDS >= deadline)); then
            return 1
        fi
        sleep 0.05
    done
}

kv_holds_for() {
    local end=$(($(date +%s%N) / 1000000 + $1))
    shift
    while :; do
        "$@" >/dev/null 2>&1 || return 1
        (($(date +%s%N) / 1000000 < end)) || return 0
        sleep 0.05
    done
}

kv_settled() {
    local deadline=$((SECONDS + $1 * kv_time_scale)) a b
    shift
    a=$("$@" 2>/dev/null) || a=""
    while ((SECONDS < deadline)); do
        sleep 0.3
        b=$("$@" 2>/dev/null) || b=""
        if [[ -n $b && $a == "$b" ]]; then
            echo "$b"
            return 0
        fi
        a=$b
    done
    return 1
}

kv_now_ms() {
    echo $(($(date +%s%N) / 1000000))
}

# The program ends within 2 s of its window's close. A sanitizer build does the same work
# several times slower (every allocation and access is checked, and the leak check runs at the
# exit), so there the bound grows by that slowdown; the plain build keeps the 2 s.
kv_close_ms() {
    if [[ -n ${KELVARA_SANITIZED:-} ]]; then
        echo $((2000 * ${KV_SANITIZER_SLOWDOWN:-4}))
    else
        echo 2000
    fi
}

kv_fail() {
    echo "${KV_FAIL_PREFIX-FAIL: }$*" >&2
    if [[ -s "${KV_TMP:-/nonexistent}/err.log" ]]; then
        echo "--- the program's standard error (last lines):" >&2
        tail -n 20 "$KV_TMP/err.log" >&2
    fi
    exit 1
}

kv_left_running() {
    local mark=$1 f pid
    for f in /proc/[0-9]*/environ; do
        pid=${f#/proc/}
        pid=${pid%/environ}
        # The run's own TMPDIR is inside MARK (see KV_TMP above).
        if tr '\0' '\n' <"$f" 2>/dev/null |
            awk -v m="TMPDIR=$mark" '$0 == m || index($0, m "/") == 1 { found = 1 } END { exit !found }'; then
            echo "$pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
        fi
    done
}

# A session bus of the run's own, listening in KV_TMP (wireplumber and xfwm4's settings
# daemon need one). Services it starts on demand are its children and end with it.
kv_start_session_bus() {
    [[ -n ${KV_BUS_PID:-} ]] && return 0
    local dir="$KV_TMP/bus"
    mkdir -p "$dir"
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$dir/socket" \
        --print-address=3 3>"$dir/address" >"$dir/bus.log" 2>&1 &
    KV_BUS_PID=$!
    kv_track "$KV_BUS_PID"
    if ! kv_wait_for 10 test -s "$dir/address"; then
        echo "the private session bus did not start:" >&2
        cat "$dir/bus.log" >&2
        return 1
    fi
    DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$dir/address")
    export DBUS_SESSION_BUS_ADDRESS
}

kv_no_sound_server() {
    export XDG_RUNTIME_DIR="$KV_TMP/runtime" PULSE_RUNTIME_PATH="$KV_TMP/runtime/pulse"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
}

kv_start_xvfb() {
    local size=${1:-1440x1024}
    local fdfile="$KV_TMP/display"
    # -displayfd lets the server choose a free display and tell us its number.
    # -noreset: the server would otherwise reset whenever its last client leaves, and refuse
    # the next one that comes during the reset (a test that starts and ends clients in a row).
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -wr -noreset 3>"$fdfile" \
        >"$KV_TMP/xvfb.log" 2>&1 &
    KV_XVFB_PID=$!
    kv_track "$KV_XVFB_PID"
    if ! kv_wait_for 10 test -s "$fdfile"; then
        echo "Xvfb did not start:" >&2
        cat "$KV_TMP/xvfb.log" >&2
        return 1
    fi
    DISPLAY=":$(head -n 1 "$fdfile")"
    export DISPLAY
    kv_wait_for 10 xdpyinfo || {
        echo "Xvfb on $DISPLAY does not answer" >&2
        return 1
    }
}

kv_start_program() {
    "$@" >"$KV_TMP/out.log" 2>"$KV_TMP/err.log" &
    KV_PID=$!
    kv_track "$KV_PID"
}

kv_viewable_window() {
    local id
    # The toolkit's unmapped group leader can carry the title too: take the viewable one.
    for id in $(xdotool search --name '^Kelvara$' 2>/dev/null || true); do
        if xwininfo -id "$id" 2>/dev/null | grep -q "IsViewable"; then
            echo "$id"
            return 0
        fi
    done
    return 1
}

kv_find_window() {
    local limit=$1
    local deadline=$((SECONDS + limit * kv_time_scale))
    while ((SECONDS < deadline)); do
        kv_viewable_window && return 0
        sleep 0.05
    done
    return 1
}

# shellcheck disable=SC2034 # KV_X0 and KV_Y0 are for the caller
kv_window_origin() {
    local info
    info=$(xwininfo -id "$1") || return 1
    KV_X0=$(awk -F: '/Absolute upper-left X/ { print $2 + 0 }' <<<"$info")
    KV_Y0=$(awk -F: '/Absolute upper-left Y/ { print $2 + 0 }' <<<"$info")
}

# Prints the time the end took; leaves it in KV_CLOSE_MS.
kv_close_in() {
    local xclose=$1 window=$2 pid=$3 limit_ms start status=0
    if [[ -n ${4:-} ]]; then
        limit_ms=$(($4 * 1000))
    else
        limit_ms=$(kv_close_ms)
    fi
    start=$(kv_now_ms)
    "$xclose" "$window" || kv_fail "could not send the close request"
    while kill -0 "$pid" 2>/dev/null; do
        if (($(kv_now_ms) - start > limit_ms)); then
            kv_fail "the program still runs $limit_ms ms after its window was closed"
        fi
        sleep 0.01
    done
    wait "$pid" || status=$?
    KV_CLOSE_MS=$(($(kv_now_ms) - start))
    ((status == 0)) || kv_fail "the program ended with status $status"
    kv_clean_stderr
    echo "closed in ${KV_CLOSE_MS} ms, status 0"
}

kv_clean_stderr() {
    if grep -E "ERROR: (Address|Leak|Thread)Sanitizer|runtime error:|SUMMARY: [A-Za-z]+Sanitizer" \
        "$KV_TMP/err.log" >&2 2>/dev/null; then
        kv_fail "a sanitizer reported an error"
    fi
}
