# shellcheck shell=bash
# A private PulseAudio server whose default source carries a test signal. Source this file
# after lib.sh (it uses KV_TMP, kv_track and kv_wait_for).
#
#   kv_start_pulse            start the server and export what its clients need
#   kv_play_tone FREQ [AMP]   play a sine of FREQ Hz (amplitude AMP of 32767, default 8000)
#                             into the default source; replaces any signal playing
#   kv_play_silence           play digital silence
#   kv_play_file FILE         play FILE once (raw s16le samples, 20000 Hz, mono) into the
#                             default source, then silence; replaces any signal playing
#   kv_stop_tone              stop the signal (the source then records silence)
#   kv_freeze_pulse           stop the server with SIGSTOP (a hung server)
#   kv_thaw_pulse             let it go on with SIGCONT
#   kv_stop_pulse             stop the server now (SIGTERM, by PID)
#   kv_use_no_pulse           point clients at a private runtime folder where no server runs
#
# The default source is the monitor of a clocked null sink at 20000 Hz, mono, s16le, and the
# signal is played into that sink with pacat from a small generator of ours (support/
# tonegen.cpp, found as $KV_TONEGEN or in the build tree's support/). The sink's clock paces the
# signal, so the source delivers a steady 20000 frames per second whatever the generator
# does, and it keeps delivering (silence) when nothing plays; a pipe source would stop dead
# when its writer falls behind, which leaves PortAudio's stop call spinning.
#
# The signal is fed with a latency of KV_TONE_LATENCY_MS (default 20 ms): the sink then wakes
# every few milliseconds whatever records it. With a long latency (1000) the recorder sets
# the sink's pace, as a microphone's driver would; scripts/measure-live feeds it so, so that
# the server's CPU for a recording stream is what the stream itself asks of it.
#
# With KV_STOCK_SINK=1 the null sink has the server's own defaults instead (a speaker's format,
# 44100 Hz stereo, which the server converts to and from), as the monitor of a desktop's
# speakers; with KV_TONE_LATENCY_MS=default the signal is fed at pacat's own latency.
#
# With KV_PIPE_SOURCE=1 the default source is a pipe source instead (module-pipe-source, in
# the same format), fed by a recorder of the null sink's monitor at 10 ms, as a program that
# writes its sound into a pipe in real time does: its pace is its writer's.
#
# The server's PID is in KV_PULSE_PID, and in KV_SERVER_PIDS, the processes that make up the
# sound server (the same variable as pipewire.sh's). One server per KV_TMP, so tests may run
# in parallel. The signal functions serve pipewire.sh's server as well: pipewire-pulse takes
# the same commands.

kv_pulse_env() {
    local dir=$1
    mkdir -p "$dir/runtime" "$dir/home"
    chmod 700 "$dir/runtime"
    export XDG_RUNTIME_DIR="$dir/runtime"
    export PULSE_RUNTIME_PATH="$dir/runtime/pulse"
    export HOME="$dir/home"
    export PULSE_SERVER="unix:$dir/runtime/pulse/native"
}

kv_use_no_pulse() {
    kv_pulse_env "$KV_TMP/nopulse"
}

kv_start_pulse() {
    local dir="$KV_TMP/pulse"
    kv_pulse_env "$dir"
    mkdir -p "$PULSE_RUNTIME_PATH"
    local format="rate=20000 channels=1 format=s16le"
    if [[ ${KV_STOCK_SINK:-} == 1 ]]; then
        format=""
    fi
    cat >"$dir/server.pa" <<PA
.fail
load-module module-native-protocol-unix auth-anonymous=1 socket=$PULSE_RUNTIME_PATH/native
load-module module-null-sink sink_name=tonesink $format
load-module module-null-sink sink_name=nullout
set-default-source tonesink.monitor
set-default-sink nullout
PA
    pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 \
        --log-target=stderr --log-level=error >"$dir/server.log" 2>&1 &
    KV_PULSE_PID=$!
    KV_SERVER_PIDS=$KV_PULSE_PID
    export KV_PULSE_PID KV_SERVER_PIDS
    kv_track "$KV_PULSE_PID"
    if ! kv_wait_for 10 kv_pulse_ready; then
        echo "the test sound server did not start:" >&2
        cat "$dir/server.log" >&2
        return 1
    fi
    if [[ ${KV_PIPE_SOURCE:-} == 1 ]]; then
        pactl load-module module-pipe-source source_name=pipesource file="$dir/source.fifo" \
            format=s16le rate=20000 channels=1 >/dev/null
        pactl set-default-source pipesource
        parec -d tonesink.monitor --raw --format=s16le --rate=20000 --channels=1 \
            --latency-msec=10 >"$dir/source.fifo" &
        kv_track $!
    fi
}

kv_pulse_ready() {
    [[ "$(pactl get-default-source 2>/dev/null)" == "tonesink.monitor" ]]
}

kv_tonegen() {
    if [[ -n "${KV_TONEGEN:-}" ]]; then
        echo "$KV_TONEGEN"
        return
    fi
    local root
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    echo "$root/build/support/tonegen"
}

kv_tone_pids=()

# pacat's latency option for the signal, in kv_latency_args (none for pacat's default).
kv_latency_args=()
kv_tone_latency() {
    local ms=${KV_TONE_LATENCY_MS:-20}
    kv_latency_args=()
    if [[ $ms != default ]]; then
        kv_latency_args=("--latency-msec=$ms")
    fi
}

kv_play_tone() {
    local freq=$1 amp=${2:-8000}
    local gen fifo
    gen=$(kv_tonegen)
    kv_stop_tone
    fifo="$KV_TMP/tone.$RANDOM.fifo"
    rm -f "$fifo"
    mkfifo "$fifo"
    "$gen" "$freq" "$amp" >"$fifo" &
    kv_tone_pids+=($!)
    kv_track $!
    kv_tone_latency
    pacat --playback -d tonesink --raw --format=s16le --rate=20000 --channels=1 \
        "${kv_latency_args[@]}" <"$fifo" &
    kv_tone_pids+=($!)
    kv_track $!
}

kv_play_silence() {
    kv_play_tone 0 0
}

kv_play_file() {
    local file=$1
    [[ -r $file ]] || {
        echo "kv_play_file: cannot read $file" >&2
        return 1
    }
    kv_stop_tone
    kv_tone_latency
    pacat --playback -d tonesink --raw --format=s16le --rate=20000 --channels=1 \
        "${kv_latency_args[@]}" <"$file" &
    kv_tone_pids+=($!)
    kv_track $!
}

kv_stop_tone() {
    local pid
    for pid in "${kv_tone_pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${kv_tone_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    kv_tone_pids=()
}

kv_freeze_pulse() {
    kill -STOP "$KV_PULSE_PID"
}

kv_thaw_pulse() {
    kill -CONT "$KV_PULSE_PID" 2>/dev/null || true
}

kv_stop_pulse() {
    kv_stop_tone
    kill -CONT "$KV_PULSE_PID" 2>/dev/null || true
    kill -TERM "$KV_PULSE_PID" 2>/dev/null || true
    wait "$KV_PULSE_PID" 2>/dev/null || true
}
