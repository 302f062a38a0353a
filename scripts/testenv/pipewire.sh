# shellcheck shell=bash
# A private PipeWire session whose default source carries a test signal: pipewire, wireplumber
# and pipewire-pulse on a session bus of the run's own. Source after lib.sh and pulse.sh:
# kv_play_tone, kv_play_silence, kv_play_file and kv_stop_tone play the signal here as well,
# through pipewire-pulse.
#
#   kv_start_pipewire     start the session and export what its clients need (the PulseAudio
#                         protocol's socket too: PULSE_SERVER)
#   kv_stop_pipewire      stop it now (SIGTERM, by PID)
#   kv_start_server KIND  start a server of KIND: pulseaudio (pulse.sh's) or pipewire (this
#                         session); the process that serves the PulseAudio protocol is in
#                         KV_SERVER_PID
#   kv_kill_server        kill the sound server that runs, this session or pulse.sh's server
#                         (SIGKILL, after the signal is stopped), as a crash would; what the
#                         killed pipewire leaves behind is removed
#
# The default source is the monitor of a null sink at 20000 Hz, mono, as on the PulseAudio
# server; PipeWire's graph runs it at its own rate (48000 Hz, in quanta of up to 2048 frames)
# and converts. The PIDs are in KV_PIPEWIRE_PID, KV_WIREPLUMBER_PID, KV_PIPEWIRE_PULSE_PID and
# all three in KV_SERVER_PIDS. One session per KV_TMP, so tests may run in parallel.

kv_start_pipewire() {
    local dir="$KV_TMP/pipewire"
    kv_pulse_env "$dir"
    kv_start_session_bus || return 1
    pipewire >"$dir/pipewire.log" 2>&1 &
    KV_PIPEWIRE_PID=$!
    kv_track "$KV_PIPEWIRE_PID"
    if ! kv_wait_for 10 test -S "$XDG_RUNTIME_DIR/pipewire-0"; then
        echo "pipewire did not start:" >&2
        cat "$dir/pipewire.log" >&2
        return 1
    fi
    wireplumber >"$dir/wireplumber.log" 2>&1 &
    KV_WIREPLUMBER_PID=$!
    kv_track "$KV_WIREPLUMBER_PID"
    pipewire-pulse >"$dir/pipewire-pulse.log" 2>&1 &
    KV_PIPEWIRE_PULSE_PID=$!
    kv_track "$KV_PIPEWIRE_PULSE_PID"
    KV_SERVER_PIDS="$KV_PIPEWIRE_PID $KV_WIREPLUMBER_PID $KV_PIPEWIRE_PULSE_PID"
    export KV_PIPEWIRE_PID KV_WIREPLUMBER_PID KV_PIPEWIRE_PULSE_PID KV_SERVER_PIDS
    if ! kv_wait_for 10 pactl info; then
        echo "pipewire-pulse does not answer:" >&2
        cat "$dir"/*.log >&2
        return 1
    fi
    if ! { pactl load-module module-null-sink sink_name=tonesink rate=20000 channels=1 \
        format=s16le >/dev/null &&
        pactl load-module module-null-sink sink_name=nullout >/dev/null; }; then
        echo "pipewire-pulse did not make the test sinks" >&2
        return 1
    fi
    # The sinks appear in the graph a moment after the module call returns.
    if ! { kv_wait_for 10 pactl set-default-source tonesink.monitor &&
        kv_wait_for 10 pactl set-default-sink nullout; }; then
        echo "pipewire: could not make the test sinks the default ones" >&2
        return 1
    fi
    kv_wait_for 10 kv_pulse_ready || {
        echo "pipewire: the default source is $(pactl get-default-source 2>&1)" >&2
        return 1
    }
}

kv_stop_pipewire() {
    local pid
    kv_stop_tone
    for pid in "$KV_PIPEWIRE_PULSE_PID" "$KV_WIREPLUMBER_PID" "$KV_PIPEWIRE_PID"; do
        kv_stop_pid "$pid"
    done
}

kv_start_server() {
    case $1 in
    pulseaudio)
        kv_start_pulse
        KV_SERVER_PID=$KV_PULSE_PID
        ;;
    pipewire)
        kv_start_pipewire
        KV_SERVER_PID=$KV_PIPEWIRE_PULSE_PID
        ;;
    *)
        echo "unknown sound server $1" >&2
        return 2
        ;;
    esac
    export KV_SERVER_PID
}

kv_kill_server() {
    local pid
    kv_stop_tone
    # shellcheck disable=SC2086 # one or three PIDs
    kill -KILL $KV_SERVER_PIDS 2>/dev/null || true
    for pid in $KV_SERVER_PIDS; do
        wait "$pid" 2>/dev/null || true
    done
    # A killed pipewire leaves its socket behind, which would pass for the new one's.
    rm -f "$XDG_RUNTIME_DIR/pipewire-0" "$XDG_RUNTIME_DIR/pipewire-0.lock"
}
