# Shared helpers for tests that run the real program. Source this file from bash.
#
#   kv_start_xvfb [WxH]  start a private X server on a free display and export DISPLAY;
#                        the screen is 1280x1024 unless WxH says otherwise
#   kv_track PID         have PID stopped (SIGTERM, then SIGKILL) when the script ends
#   kv_wait_for SECS CMD...   run CMD until it succeeds, at most SECS seconds
#
# Everything started here is stopped by process id when the sourcing script exits, also on
# SIGINT and SIGTERM. KV_TMP is a private folder of the run, removed at the end.

KV_TMP=$(mktemp -d "${TMPDIR:-/tmp}/kelvara-test.XXXXXX")
export KV_TMP
kv_pids=()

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

kv_cleanup() {
    local pid i
    for ((i = ${#kv_pids[@]} - 1; i >= 0; i--)); do
        pid=${kv_pids[i]}
        kv_ours "$pid" || continue
        kill -TERM "$pid" 2>/dev/null || continue
        for _ in $(seq 1 30); do
            kv_ours "$pid" && kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        if kv_ours "$pid"; then
            kill -KILL "$pid" 2>/dev/null || true
        fi
    done
    rm -rf "$KV_TMP"
}
trap kv_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

kv_wait_for() {
    local limit=$1
    shift
    local deadline=$((SECONDS + limit))
    until "$@" >/dev/null 2>&1; do
        if ((SECONDS >= deadline)); then
            return 1
        fi
        sleep 0.05
    done
}

kv_start_xvfb() {
    local size=${1:-1280x1024}
    local fdfile="$KV_TMP/display"
    # -displayfd lets the server choose a free display and tell us its number.
    # -noreset: the server would otherwise reset whenever its last client leaves, and refuse
    # the next one that comes during the reset (a test that starts and ends clients in a row).
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -wr -noreset 3>"$fdfile" \
        >"$KV_TMP/xvfb.log" 2>&1 &
    kv_track $!
    if ! kv_wait_for 10 test -s "$fdfile"; then
        echo "Xvfb did not start:" >&2
        cat "$KV_TMP/xvfb.log" >&2
        return 1
    fi
    export DISPLAY=":$(head -n 1 "$fdfile")"
    kv_wait_for 10 xdpyinfo || {
        echo "Xvfb on $DISPLAY does not answer" >&2
        return 1
    }
}
