#!/usr/bin/env bash
# Runs one real-capture test program against a private sound server of its own.
#
#   with_pulse.sh tone FREQ TONEGEN PROGRAM [ARGS...]   server with a FREQ Hz tone playing
#   with_pulse.sh none TONEGEN PROGRAM [ARGS...]        no server at all
#
# Each run has its own runtime folder and server, so runs may go in parallel. Everything
# started here is stopped by PID when the script ends.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/testenv/lib.sh"
source "$here/../../scripts/testenv/pulse.sh"

mode=$1
shift
case "$mode" in
tone)
    export KV_TONE_HZ=$1
    shift
    export KV_TONEGEN=$1
    shift
    kv_start_pulse
    kv_play_tone "$KV_TONE_HZ" 8000
    ;;
none)
    export KV_TONEGEN=$1
    shift
    kv_use_no_pulse
    ;;
*)
    echo "with_pulse.sh: unknown mode $mode" >&2
    exit 2
    ;;
esac

# Not exec: the traps must stop the server afterwards.
status=0
timeout --kill-after=5 60 "$@" || status=$?
exit "$status"
