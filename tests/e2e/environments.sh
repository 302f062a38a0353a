#!/usr/bin/env bash
# The test environments of scripts/testenv, each started, used once and stopped:
#   pulse      a private PulseAudio server: its default source records the tone played into it
#   pipewire   a private PipeWire session (pipewire, wireplumber, pipewire-pulse): the same
#   openbox    openbox on Xvfb: a client window gets a frame, which the helpers measure
#   xfwm4      xfwm4 on Xvfb, with its settings daemon on the private session bus: the same
#   sway       headless sway: its output, a screenshot of it, and the program's window on it
#              found in the compositor's tree and closed through the compositor
#   mutter     headless mutter with its Xwayland: a screenshot of its monitor (a screen cast
#              through PipeWire), and its X display answers
#   kwin       headless KWin with its Xwayland: a screenshot (ScreenShot2), its scripting
#              answers, and its X display answers
# Afterwards nothing the environment started still runs.
#   environments.sh CASE TONEGEN KELVARA
set -euo pipefail
inside=""
if [[ $1 == --inside ]]; then
    inside=1
    shift
fi
case=$1
export KV_TONEGEN=$2
kelvara=$3
here=$(cd "$(dirname "$0")" && pwd)
testenv="$here/../../scripts/testenv"
# shellcheck source=scripts/testenv/lib.sh
source "$testenv/lib.sh"

# Records SECS seconds of the default source and checks that the last second holds the tone
# of 1000 Hz at amplitude 8000 (RMS 0.17 of full scale), arriving at 20000 frames a second.
expect_tone_recorded() {
    local secs=$1 raw="$KV_TMP/recorded.raw" bytes stats freq rms
    timeout "$secs" parec --raw --format=s16le --rate=20000 --channels=1 \
        --latency-msec=50 >"$raw" 2>"$KV_TMP/parec.log" || true
    bytes=$(stat -c %s "$raw")
    # The source delivers in real time, no faster (a sink that starts late delivers less).
    ((bytes >= 40000 && bytes <= secs * 40000 + 8000)) ||
        kv_fail "recorded $bytes bytes in $secs s; a paced source gives at most $((secs * 40000))"
    tail -c 40000 "$raw" >"$KV_TMP/last.raw"
    stats=$(sox -t raw -r 20000 -e signed-integer -b 16 -c 1 "$KV_TMP/last.raw" -n stat 2>&1)
    freq=$(awk -F: '/Rough[ ]+frequency/ { print $2 + 0 }' <<<"$stats")
    rms=$(awk -F: '/RMS[ ]+amplitude/ { print $2 + 0 }' <<<"$stats")
    echo "recorded $bytes bytes in $secs s; the last second: about $freq Hz, RMS $rms"
    awk -v f="$freq" -v r="$rms" 'BEGIN { exit !(f >= 980 && f <= 1020 && r >= 0.15 && r <= 0.19) }' ||
        kv_fail "the recording is not the tone of 1000 Hz: $stats"
}

# A plain client window on the X display, with a frame once a window manager manages it.
expect_framed_client() {
    local name=$1 window extents outer
    xmessage -name kvprobe -geometry 300x100+100+100 "probe" >/dev/null 2>&1 &
    kv_track $!
    kv_wait_for 10 xdotool search --classname '^kvprobe$' || kv_fail "no probe window"
    # The class can name more than one window (the toolkit's own and the managed top level);
    # the one the window manager frames is the one with extents, once it has managed it.
    framed_probe() {
        local w
        for w in $(xdotool search --classname '^kvprobe$'); do
            if kv_frame_extents "$w" >/dev/null; then
                echo "$w"
                return 0
            fi
        done
        return 1
    }
    # Framing a window is less work than the manager's own start; on a machine slow enough
    # that its start took more than 2 s, the wait grows with it.
    local limit=$((KV_WM_START_MS / 100 > 20 ? KV_WM_START_MS / 100 : 20))
    kv_wait_for "$limit" framed_probe || kv_fail "$name set no frame extents within $limit s" \
        "($name took $KV_WM_START_MS ms to start)"
    window=$(framed_probe)
    extents=$(kv_frame_extents "$window")
    outer=$(kv_outer_geometry "$window")
    echo "$name: ready after $KV_WM_START_MS ms; frame extents (left right top bottom) $extents;" \
        "outer geometry $outer"
    read -r l r t _ <<<"$extents"
    ((l + r > 0 && t > 0)) || kv_fail "$name drew no frame: $extents"
    wmctrl -m | grep -qi "^Name: $name" || kv_fail "wmctrl names another manager: $(wmctrl -m)"
}

inside() {
    case $case in
    pulse)
        # shellcheck source=scripts/testenv/pulse.sh
        source "$testenv/pulse.sh"
        kv_start_pulse
        pactl info | grep -q "^Server Name: pulseaudio" || kv_fail "not PulseAudio: $(pactl info)"
        kv_play_tone 1000 8000
        expect_tone_recorded 4
        ;;
    pipewire)
        # shellcheck source=scripts/testenv/pulse.sh
        source "$testenv/pulse.sh"
        # shellcheck source=scripts/testenv/pipewire.sh
        source "$testenv/pipewire.sh"
        kv_start_pipewire
        pactl info | grep -q "^Server Name: PulseAudio (on PipeWire" ||
            kv_fail "not pipewire-pulse: $(pactl info)"
        [[ $(wc -w <<<"$KV_SERVER_PIDS") == 3 ]] || kv_fail "server processes: $KV_SERVER_PIDS"
        kv_play_tone 1000 8000
        expect_tone_recorded 4
        ;;
    openbox | xfwm4)
        # shellcheck source=scripts/testenv/wm.sh
        source "$testenv/wm.sh"
        kv_start_xvfb
        kv_start_wm "$case"
        expect_framed_client "$case"
        ;;
    sway)
        # shellcheck source=scripts/testenv/sway.sh
        source "$testenv/sway.sh"
        kv_start_sway 1280x1024
        swaymsg -t get_outputs | jq -e '.[0] | .name == "HEADLESS-1" and
            .current_mode.width == 1280 and .current_mode.height == 1024' >/dev/null ||
            kv_fail "no 1280x1024 headless output: $(swaymsg -t get_outputs)"
        kv_sway_shot "$KV_TMP/output.png"
        [[ $(identify -format '%wx%h' "$KV_TMP/output.png") == 1280x1024 ]] ||
            kv_fail "the screenshot is $(identify -format '%wx%h' "$KV_TMP/output.png")"
        # The program as a native Wayland client, without a sound server.
        mkdir -m 700 "$KV_TMP/client"
        XDG_RUNTIME_DIR="$KV_TMP/client" PULSE_RUNTIME_PATH="$KV_TMP/client/pulse" \
            kv_start_program env -u DISPLAY "$kelvara"
        kv_wait_for 20 kv_sway_window "$KV_PID" || kv_fail "no window of the program in sway's tree"
        echo "sway: the program's window at $(kv_sway_window "$KV_PID") (x y width height)"
        kv_sway_close "$KV_PID"
        # shellcheck disable=SC2317 # called through kv_wait_for
        window_gone() { ! kv_sway_window "$KV_PID"; }
        kv_wait_for 5 window_gone ||
            kv_fail "the window is still in sway's tree after the close"
        ;;
    mutter | kwin)
        if [[ $case == mutter ]]; then
            # shellcheck source=scripts/testenv/mutter.sh
            source "$testenv/mutter.sh"
        else
            # shellcheck source=scripts/testenv/kwin.sh
            source "$testenv/kwin.sh"
        fi
        "kv_start_$case" --x11 1400x1000
        "kv_${case}_shot" "$KV_TMP/output.png"
        [[ $(identify -format '%wx%h' "$KV_TMP/output.png") == 1400x1000 ]] ||
            kv_fail "the screenshot is $(identify -format '%wx%h' "$KV_TMP/output.png")"
        if [[ $case == kwin ]]; then
            [[ "$(kv_kwin_script "print(KV_KWIN_TAG + ' ' + workspace.clientList().length);")" == 0 ]] ||
                kv_fail "KWin's scripting does not answer"
        fi
        xdpyinfo >/dev/null || kv_fail "the Xwayland display $DISPLAY does not answer"
        echo "$case: a 1400x1000 screenshot; Xwayland on $DISPLAY"
        ;;
    *)
        echo "unknown case $case" >&2
        exit 2
        ;;
    esac
    echo "${kv_pids[*]}" >"$KV_TMP/../pids"
}

if [[ -n $inside ]]; then
    inside
    exit 0
fi

# The environment runs in a script of its own whose every process carries this TMPDIR.
mark="$KV_TMP/mark"
mkdir -p "$mark"
TMPDIR=$mark bash "$0" --inside "$case" "$KV_TONEGEN" "$kelvara" ||
    kv_fail "the $case environment failed"
nothing_left() { [[ -z "$(kv_left_running "$mark")" ]]; }
kv_wait_for 5 nothing_left || kv_fail "still running after the $case environment ended:
$(kv_left_running "$mark")"
echo "environments.sh $case: started $(wc -w <"$mark/pids") processes, all stopped; passed"
