# shellcheck shell=bash
# What the end-to-end tests of the real program start with. Source it first, from the test's
# own folder:
#   source "$(dirname "$0")/common.sh"
# It sources the shell library of scripts/testenv (lib.sh), the PulseAudio server's starter
# (pulse.sh) and the screenshot checks (screen.sh); other starters are found in $testenv.
#
#   e2e_programs KELVARA XCLOSE TONEGEN  the test's programs, as its CMake test passes them:
#                            kelvara and xclose, and KV_TONEGEN exported for pulse.sh
#   e2e_start_tone           a private PulseAudio server whose default input plays a 1000 Hz
#                            tone of amplitude 8000 (bin 50 of a block; its magnitude, about
#                            4000, is far above the chart's 500)
#   e2e_open_window PROGRAM [ARGS...]  start it and wait up to 10 s for its window; the
#                            window's id in `window`
#   e2e_sway_tone_live [WHAT]  on sway's output (sway.sh), a block drawn within 15 s and
#                            then the tone in the client area at KV_X0, KV_Y0 (KV_WIN_W
#                            wide); WHAT begins the lines it prints
#   e2e_recordings           how many recordings the program (KV_PID) has on the sound server
#   e2e_wait_recording       wait up to 10 s for the program's one recording
#   e2e_ends_alone START WHAT EXPECTED  the program ends within 2 s of START (kv_now_ms) with
#                            status 1 and EXPECTED as the one line on standard error, and its
#                            recording leaves the sound server within 2 s more; WHAT (what
#                            went) ends the line it fails with if the program runs on; the
#                            milliseconds it took to end in ended_ms

testenv=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../scripts/testenv" && pwd)
# shellcheck source=scripts/testenv/lib.sh
source "$testenv/lib.sh"
# shellcheck source=scripts/testenv/pulse.sh
source "$testenv/pulse.sh"
# shellcheck source=scripts/testenv/screen.sh
source "$testenv/screen.sh"

# shellcheck disable=SC2034 # for the sourcing test
e2e_programs() {
    kelvara=$1
    xclose=$2
    export KV_TONEGEN=$3
}

e2e_start_tone() {
    kv_start_pulse
    kv_play_tone 1000 8000
}

# shellcheck disable=SC2034 # for the sourcing test
e2e_open_window() {
    kv_start_program "$@"
    window=$(kv_find_window 10) || kv_fail "no window titled Kelvara appeared"
}

e2e_sway_tone_live() {
    local what=${1:+$1: } deadline=$((SECONDS + 15 * kv_time_scale))
    until kv_sway_shot "$KV_TMP/shot.png" && (($(kv_panel0_ink "$KV_TMP/shot.png") > 10)); do
        ((SECONDS < deadline)) || kv_fail "${what}no block was processed"
        sleep 0.1
    done
    KV_SHOOTER=kv_sway_shot kv_wait_shot 15 "$KV_TMP/shot.png" \
        kv_shows_tone "$KV_TMP/shot.png" "$KV_X0" "$KV_Y0" 1000 || true
    cp "$KV_TMP/shot.png" "${KV_SHOT_COPY:-/dev/null}" 2>/dev/null || true
    kv_check_tone "$KV_TMP/shot.png" "$KV_X0" "$KV_Y0" 1000
    echo "${what}the tone is drawn live"
}

e2e_recordings() {
    pactl list source-outputs | grep -c "application.process.id = \"$KV_PID\"" || true
}

e2e_recording() { (($(e2e_recordings) == 1)); }
e2e_not_recording() { (($(e2e_recordings) == 0)); }

e2e_wait_recording() {
    kv_wait_for 10 e2e_recording || kv_fail "the program does not record from the sound server"
}

# shellcheck disable=SC2034 # for the sourcing test
e2e_ends_alone() {
    local start=$1 what=$2 expected=$3 status=0 limit_ms
    limit_ms=$(kv_close_ms)
    while kill -0 "$KV_PID" 2>/dev/null; do
        (($(kv_now_ms) - start <= limit_ms)) || kv_fail "the program still runs $limit_ms ms after $what"
        sleep 0.01
    done
    wait "$KV_PID" || status=$?
    ended_ms=$(($(kv_now_ms) - start))
    kv_clean_stderr
    ((status == 1)) || kv_fail "the program ended with status $status, not 1"
    [[ "$(cat "$KV_TMP/err.log")" == "$expected" ]] ||
        kv_fail "standard error is not the one line \"$expected\""
    kv_wait_for 2 e2e_not_recording ||
        kv_fail "the program's recording is still on the sound server"
}
