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
