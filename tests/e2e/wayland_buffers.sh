#!/usr/bin/env bash
# The buffers the program draws into on a Wayland compositor that draws the decorations
# itself (headless sway): shared memory, with none of the system's OpenGL drivers loaded and
# no warning of the toolkit on standard error; and a user's own choice of the toolkit's client
# buffer integration kept (EGL, and with it the drivers, loaded as asked).
#   wayland_buffers.sh KELVARA TONEGEN
set -euo pipefail
kelvara=$1
export KV_TONEGEN=$2
# shellcheck source=tests/e2e/common.sh
source "$(dirname "$0")/common.sh"
# shellcheck source=scripts/testenv/sway.sh
source "$testenv/sway.sh"

e2e_start_tone
kv_start_sway 1600x1200

# The OpenGL driver files mapped into process PID, one a line (Mesa's EGL vendor library, its
# DRI drivers, LLVM for the software rasterizer, Qt's EGL integration).
drivers() {
    awk '{ print $6 }' "/proc/$1/maps" |
        grep -E 'libEGL_mesa|/dri/|libgallium|libLLVM|WaylandEglClientHwIntegration|wayland-egl' |
        sort -u || true
}

# Starts the program with the environment given, waits until it has drawn a block, and
# prints its drivers; then closes it through the compositor.
run() {
    kv_start_program env -u DISPLAY "$@" "$kelvara"
    kv_wait_for 20 kv_sway_window "$KV_PID" || kv_fail "no window of the program in sway's tree"
    local placed x y
    placed=$(kv_sway_window "$KV_PID")
    read -r x y _ _ <<<"$placed"
    KV_X0=$x KV_Y0=$y
    local deadline=$((SECONDS + 15 * kv_time_scale))
    until kv_sway_shot "$KV_TMP/shot.png" && (($(kv_panel0_ink "$KV_TMP/shot.png") > 10)); do
        ((SECONDS < deadline)) || kv_fail "no block was drawn"
        sleep 0.1
    done
    found=$(drivers "$KV_PID")
    kv_sway_close "$KV_PID"
    local status=0
    kv_wait_for 2 bash -c "! kill -0 $KV_PID 2>/dev/null" || kv_fail "the program did not end"
    wait "$KV_PID" || status=$?
    ((status == 0)) || kv_fail "the program ended with status $status"
}

run
[[ -z $found ]] || kv_fail "OpenGL drivers loaded on a compositor that decorates: $found"
if grep -E 'qt\.qpa\.wayland|buffer integration' "$KV_TMP/err.log"; then
    kv_fail "the toolkit's warnings reached standard error"
fi
kv_clean_stderr
echo "shared-memory buffers: no OpenGL driver mapped, no warning on standard error"

run QT_WAYLAND_CLIENT_BUFFER_INTEGRATION=wayland-egl
grep -q WaylandEglClientHwIntegration <<<"$found" ||
    kv_fail "the user's choice of EGL was not kept: $found"
echo "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION=wayland-egl is kept: EGL loaded"
echo "wayland_buffers.sh: passed"
