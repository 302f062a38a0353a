#!/usr/bin/env bash
# The demo (scripts/demo) with the build under test: on its private X and sound servers the
# real program shows the tone steps, the voice and the noise, and the pictures say so; when
# the demo ends, normally or interrupted, nothing it started still runs.
#   demo.sh pictures|interrupted KELVARA XCLOSE TONEGEN
set -euo pipefail
mode=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/testenv/lib.sh
source "$here/../../scripts/testenv/lib.sh"
# shellcheck source=scripts/testenv/screen.sh
source "$here/../../scripts/testenv/screen.sh"
demo="$here/../../scripts/demo"

# Everything the demo starts inherits this TMPDIR, and nothing else on the machine has it.
mark="$KV_TMP/demo-tmp"
mkdir -p "$mark"
nothing_left() { [[ -z "$(kv_left_running "$mark")" ]]; }
expect_nothing_left() {
    local rest
    # Stopped processes may take a moment to be reaped.
    kv_wait_for 5 nothing_left || true
    rest=$(kv_left_running "$mark")
    [[ -z $rest ]] || kv_fail "still running after the demo: $rest"
}
shift
# The demo as from a terminal: Ctrl-C reaches it (a script's background job would ignore
# SIGINT otherwise).
# shellcheck disable=SC2016 # the single quotes hold Perl
launch=(env TMPDIR="$mark" KELVARA_BIN="$1" KELVARA_XCLOSE="$2" KV_TONEGEN="$3"
    perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV or die "cannot start $ARGV[0]: $!\n"' "$demo")

case $mode in
pictures)
    out="$KV_TMP/shots"
    # Every step of the demo waits for what it shows to reach the screen, which takes its time
    # on a loaded machine; this limit only catches a demo that hangs.
    timeout 300 "${launch[@]}" "$out" >"$KV_TMP/demo.log" 2>&1 || {
        cat "$KV_TMP/demo.log" >&2
        kv_fail "the demo failed"
    }
    tail -n 1 "$KV_TMP/demo.log" | grep -qF "$out" || kv_fail "the demo does not name its folder at the end"
    kv_check_demo_shots "$out"
    expect_nothing_left
    ;;
interrupted)
    out="$KV_TMP/shots"
    "${launch[@]}" "$out" >"$KV_TMP/demo.log" 2>&1 &
    pid=$!
    kv_track "$pid"
    kv_wait_for 60 grep -q "tone of 500 Hz" "$KV_TMP/demo.log" || {
        cat "$KV_TMP/demo.log" >&2
        kv_fail "the demo did not get to its first signal"
    }
    [[ -n "$(kv_left_running "$mark")" ]] || kv_fail "the demo started nothing that could be seen"
    kill -INT "$pid"
    kv_wait_for 10 bash -c "! kill -0 $pid" || kv_fail "the demo still runs 10 s after Ctrl-C"
    status=0
    wait "$pid" || status=$?
    ((status != 0)) || kv_fail "the interrupted demo ended with status 0"
    expect_nothing_left
    ;;
*)
    kv_fail "unknown mode $mode"
    ;;
esac
echo "demo.sh $mode: passed"
