# shellcheck shell=bash
# GNOME's compositor, mutter, headless: native Wayland, and X11 clients through its Xwayland.
# Source after lib.sh.
#
#   kv_start_mutter [--x11] [WxH]  start mutter headless with one virtual monitor (default
#                           1400x1000) on the run's private session bus; exports
#                           WAYLAND_DISPLAY (an absolute path) and sets QT_QPA_PLATFORM=wayland
#                           for the clients started after it; with --x11 also its Xwayland:
#                           DISPLAY and XAUTHORITY exported, QT_QPA_PLATFORM=xcb. Its PID is in
#                           KV_MUTTER_PID
#   kv_mutter_shot FILE     screenshot of the monitor (mutter's ScreenCast, through PipeWire)
#   kv_mutter_keys KEYSYM...  type a key combination on mutter's own keyboard (RemoteDesktop),
#                           X keysyms in hex: ffe9 ffc1 is Alt+F4
#   kv_mutter_click X Y     a click of the left button at (X, Y) of the monitor (RemoteDesktop)
#   kv_mutter_close         close the focused window as a user would: Alt+F4
#
# mutter runs as a compositor of its own (no GNOME Shell: that wants logind on the system
# bus), in a runtime folder of its own with a PipeWire server for its screen casts
# (wireplumber links the stream to its reader). It starts a command of ours once it is ready
# and ends when that command ends: the command writes the environment it was given (the
# displays, the Xwayland cookie) and waits for mutter to end. Its Xwayland takes the first free
# X display number itself.

kv_desktop_dbus="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/desktop-dbus.py"

kv_start_mutter() {
    local x11="" size=1400x1000
    if [[ ${1:-} == --x11 ]]; then
        x11=1
        shift
    fi
    size=${1:-$size}
    local dir="$KV_TMP/mutter"
    mkdir -p "$dir/home"
    mkdir -m 700 "$dir/runtime"
    kv_start_session_bus || return 1
    # The screen casts' PipeWire, only for mutter and the screenshot's reader.
    XDG_RUNTIME_DIR="$dir/runtime" HOME="$dir/home" pipewire >"$dir/pipewire.log" 2>&1 &
    kv_track $!
    if ! kv_wait_for 10 test -S "$dir/runtime/pipewire-0"; then
        echo "pipewire (for mutter's screen casts) did not start:" >&2
        cat "$dir/pipewire.log" >&2
        return 1
    fi
    XDG_RUNTIME_DIR="$dir/runtime" HOME="$dir/home" wireplumber >"$dir/wireplumber.log" 2>&1 &
    kv_track $!
    cat >"$dir/ready.sh" <<'READY'
#!/bin/sh
env >"$KV_MUTTER_ENV.part" && mv "$KV_MUTTER_ENV.part" "$KV_MUTTER_ENV"
exec tail -f /dev/null --pid="$PPID"
READY
    chmod +x "$dir/ready.sh"
    local options=(--headless --wayland --virtual-monitor "$size" --wayland-display kelvara-mutter)
    [[ -n $x11 ]] || options+=(--no-x11)
    [[ -z $x11 ]] || kv_x11_socket_folder
    XDG_RUNTIME_DIR="$dir/runtime" HOME="$dir/home" KV_MUTTER_ENV="$dir/env" \
        mutter "${options[@]}" -- "$dir/ready.sh" >"$dir/mutter.log" 2>&1 &
    KV_MUTTER_PID=$!
    kv_track "$KV_MUTTER_PID"
    KV_MUTTER_DIR=$dir
    if ! kv_wait_for 20 kv_mutter_started; then
        echo "mutter did not start:" >&2
        cat "$dir/mutter.log" >&2
        return 1
    fi
    WAYLAND_DISPLAY="$dir/runtime/kelvara-mutter"
    export WAYLAND_DISPLAY QT_QPA_PLATFORM=wayland KV_MUTTER_PID KV_MUTTER_DIR
    if [[ -n $x11 ]]; then
        DISPLAY=$(sed -n 's/^DISPLAY=//p' "$dir/env")
        XAUTHORITY=$(sed -n 's/^XAUTHORITY=//p' "$dir/env")
        export DISPLAY XAUTHORITY QT_QPA_PLATFORM=xcb
        kv_wait_for 10 xdpyinfo || {
            echo "mutter's Xwayland on '$DISPLAY' does not answer" >&2
            cat "$dir/mutter.log" >&2
            return 1
        }
    fi
}

kv_mutter_started() {
    kill -0 "$KV_MUTTER_PID" 2>/dev/null || return 1
    [[ -s $KV_MUTTER_DIR/env ]]
}

kv_mutter_shot() {
    XDG_RUNTIME_DIR="$KV_MUTTER_DIR/runtime" timeout 20 /usr/bin/python3 \
        "$kv_desktop_dbus" mutter-shot "$1"
}

kv_mutter_keys() {
    timeout 20 /usr/bin/python3 "$kv_desktop_dbus" mutter-keys "$@"
}

kv_mutter_click() {
    XDG_RUNTIME_DIR="$KV_MUTTER_DIR/runtime" timeout 20 /usr/bin/python3 \
        "$kv_desktop_dbus" mutter-click "$1" "$2"
}

kv_mutter_close() {
    kv_mutter_keys ffe9 ffc1
}
