# A private PipeWire session (pipewire, wireplumber, pipewire-pulse) whose default source
# carries a test signal, for the real-capture tests of this folder. Source after
# scripts/testenv/lib.sh and pulse.sh (for kv_tonegen); run under a private session bus
# (dbus-run-session), which wireplumber needs.
#
#   kv_start_pipewire         start the three and export what clients need
#   kv_pw_play_tone FREQ [AMP]  play a sine into the default source (replaces any signal)
#   kv_kill_pipewire          kill all three at once (SIGKILL), as a crash does
#
# The PIDs: KV_PIPEWIRE_PID, KV_WIREPLUMBER_PID, KV_PIPEWIRE_PULSE_PID (the process that
# serves the PulseAudio protocol; freezing it freezes the server for our clients).

kv_start_pipewire() {
    local dir="$KV_TMP/pipewire"
    mkdir -p "$dir/runtime" "$dir/home"
    chmod 700 "$dir/runtime"
    export XDG_RUNTIME_DIR="$dir/runtime"
    export PULSE_RUNTIME_PATH="$dir/runtime/pulse"
    export HOME="$dir/home"
    unset PULSE_SERVER
    rm -f "$XDG_RUNTIME_DIR/pipewire-0" "$XDG_RUNTIME_DIR/pipewire-0.lock"
    pipewire >>"$dir/pipewire.log" 2>&1 &
    KV_PIPEWIRE_PID=$!
    kv_track "$KV_PIPEWIRE_PID"
    if ! kv_wait_for 10 test -S "$XDG_RUNTIME_DIR/pipewire-0"; then
        echo "pipewire did not start:" >&2
        cat "$dir/pipewire.log" >&2
        return 1
    fi
    wireplumber >>"$dir/wireplumber.log" 2>&1 &
    KV_WIREPLUMBER_PID=$!
    kv_track "$KV_WIREPLUMBER_PID"
    pipewire-pulse >>"$dir/pipewire-pulse.log" 2>&1 &
    KV_PIPEWIRE_PULSE_PID=$!
    kv_track "$KV_PIPEWIRE_PULSE_PID"
    export KV_PIPEWIRE_PID KV_WIREPLUMBER_PID KV_PIPEWIRE_PULSE_PID
    if ! kv_wait_for 10 pactl info; then
        echo "pipewire-pulse did not answer:" >&2
        cat "$dir"/*.log >&2
        return 1
    fi
    pactl load-module module-null-sink sink_name=tonesink >/dev/null
    pactl set-default-source tonesink.monitor
    if ! kv_wait_for 10 kv_pw_ready; then
        echo "the PipeWire test source did not become the default" >&2
        return 1
    fi
}

kv_pw_ready() {
    [[ "$(pactl get-default-source 2>/dev/null)" == "tonesink.monitor" ]]
}

kv_pw_play_tone() {
    kv_play_tone "$@"
}

kv_kill_pipewire() {
    kv_stop_tone
    kill -KILL "$KV_PIPEWIRE_PULSE_PID" "$KV_WIREPLUMBER_PID" "$KV_PIPEWIRE_PID" 2>/dev/null || true
    wait "$KV_PIPEWIRE_PULSE_PID" "$KV_WIREPLUMBER_PID" "$KV_PIPEWIRE_PID" 2>/dev/null || true
}
