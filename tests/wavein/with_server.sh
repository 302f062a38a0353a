#!/usr/bin/env bash
# Runs one real-capture test program against a private sound server of its own that speaks
# the PulseAudio protocol, with a tone playing into its default source.
#
#   with_server.sh pulseaudio FREQ TONEGEN PROGRAM [ARGS...]
#   with_server.sh pipewire FREQ TONEGEN PROGRAM [ARGS...]   (through pipewire-pulse)
#   with_server.sh none TONEGEN PROGRAM [ARGS...]            no server at all
#
# The program finds the server's PID (the process that serves the protocol) in
# KV_SERVER_PID, the kind of server in KV_SERVER and the tone in KV_TONE_HZ.
#
# A server restart on cue: with KV_RESTART_HZ set, the program creates the file $KV_CUE when
# it wants the server gone; the server is then killed (SIGKILL), started again after
# KV_RESTART_AFTER seconds (default 1) with a tone of KV_RESTART_HZ, and the time it is back
# (milliseconds of the realtime clock, once a recorder of its source gets frames) is written
# to $KV_CUE.started.
#
# With KV_SILENT_PEER=1 the server is not started again after a delay: a peer that takes
# connections on its socket and never answers (silent_peer.py) is put there first, and the
# server starts on the same path once the program has connected to that peer.
#
# With KV_OTHER_RECORDERS=1 two other recorders record the default source all along (parec,
# one at 10 ms and one at its default latency), as a visualiser and a recorder beside us.
#
# Everything started here is stopped by PID when the script ends.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

server=$1
shift
source "$here/../../scripts/testenv/lib.sh"
source "$here/../../scripts/testenv/pulse.sh"
source "$here/../../scripts/testenv/pipewire.sh"

export KV_SERVER=$server
case "$server" in
pulseaudio | pipewire)
    export KV_TONE_HZ=$1 KV_TONEGEN=$2
    shift 2
    kv_start_server "$server"
    kv_play_tone "$KV_TONE_HZ" 8000
    if [[ ${KV_OTHER_RECORDERS:-} == 1 ]]; then
        parec --raw --latency-msec=10 >/dev/null &
        kv_track $!
        parec --raw >/dev/null &
        kv_track $!
    fi
    ;;
none)
    export KV_TONEGEN=$1
    shift
    kv_use_no_pulse
    ;;
*)
    echo "with_server.sh: unknown server $server" >&2
    exit 2
    ;;
esac

export KV_CUE="$KV_TMP/cue"
timeout --kill-after=5 60 "$@" &
program=$!
if [[ -n ${KV_RESTART_HZ:-} ]]; then
    while kill -0 "$program" 2>/dev/null && [[ ! -e $KV_CUE ]]; do
        sleep 0.02
    done
    if [[ -e $KV_CUE ]]; then
        kv_kill_server
        if [[ ${KV_SILENT_PEER:-} == 1 ]]; then
            # A peer on the server's socket that never answers takes the program's next
            # attempt; the real server comes back on the same path while that attempt waits.
            peer="$KV_TMP/peer"
            mkdir -p "$peer"
            "$here/silent_peer.py" "${PULSE_SERVER#unix:}" "$peer" &
            kv_track $!
            kv_wait_for 10 test -e "$peer/accepted"
            sleep 0.2
            touch "$peer/release"
            kv_wait_for 10 test -e "$peer/released"
        else
            sleep "${KV_RESTART_AFTER:-1}"
        fi
        kv_start_server "$server"
        kv_play_tone "$KV_RESTART_HZ" 8000
        # Back once it records: a new PulseAudio's null sink may take a second or more before
        # its monitor gives a new stream its first frames.
        timeout 10 parec --raw --latency-msec=20 2>/dev/null | head -c 2000 >/dev/null || true
        date +%s%3N >"$KV_CUE.started.tmp"
        mv "$KV_CUE.started.tmp" "$KV_CUE.started"
    fi
fi
status=0
wait "$program" || status=$?
exit "$status"
