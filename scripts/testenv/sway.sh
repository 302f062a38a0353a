# shellcheck shell=bash
# A headless Wayland compositor (sway) for the program's native Wayland platform. Source after
# lib.sh.
#
#   kv_start_sway [--x11] [WxH [SCALE]]  start sway headless with one output (default
#                           1280x1024, scale 1: a scale of 2 is a 200 % desktop); exports
#                           WAYLAND_DISPLAY (an absolute path) and SWAYSOCK, and sets
#                           QT_QPA_PLATFORM=wayland for the clients started after it; with
#                           --x11 also its XWayland: DISPLAY exported, QT_QPA_PLATFORM=xcb.
#                           Its PID is in KV_SWAY_PID
#   kv_sway_shot FILE       screenshot of the output (grim)
#   kv_sway_tree            the compositor's tree of windows as JSON (swaymsg -t get_tree)
#   kv_sway_window PID      print "X Y W H" of the window of process PID, as the compositor
#                           places it (the content's rectangle inside any border of sway's);
#                           fails while there is none
#   kv_sway_close PID       close the windows of process PID as a user would ([pid=N] kill)
#
# sway runs as the user who runs the test, in a folder of the run's own under /tmp (its
# runtime folder and home), removed at the end. It refuses to run as root: as root it runs as
# nobody (setpriv), in a folder nobody can reach and a runtime folder nobody owns; the
# clients, run as root, reach its socket through the absolute WAYLAND_DISPLAY. Software
# rendering (pixman), no input devices, and no XWayland unless asked for: wlroots takes the
# first free X display number of 0 to 32 for it (and fails when all of them are taken), the
# numbers other runs on the machine use. Its Xwayland lets in only its own user's clients: sway's first command lets
# the test's user in too (xhost) and tells the display's name.

kv_start_sway() {
    local x11=""
    if [[ ${1:-} == --x11 ]]; then
        x11=1
        shift
    fi
    local size=${1:-1280x1024} scale=${2:-1}
    # A folder of its own with a short path: sway's socket's path must fit in 107 bytes, which
    # the run's folder, nested in the test command's, may not leave room for.
    local dir as=() uid
    dir=$(mktemp -d /tmp/kelvara-sway.XXXXXX)
    kv_paths+=("$dir")
    uid=$(id -u)
    if ((uid == 0)); then
        # nobody must reach it.
        chmod 711 "$dir"
        mkdir -m 700 "$dir/runtime"
        chown 65534:65534 "$dir/runtime"
        as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
        uid=65534
    else
        mkdir -m 700 "$dir/runtime"
    fi
    if [[ -n $x11 ]]; then
        cat >"$dir/config" <<CONFIG
xwayland enable
exec sh -c 'xhost +si:localuser:$(id -un) && echo "\$DISPLAY" >"$dir/runtime/display.part" && mv "$dir/runtime/display.part" "$dir/runtime/display"'
CONFIG
    else
        echo "xwayland disable" >"$dir/config"
    fi
    echo "output HEADLESS-1 resolution $size position 0 0 scale $scale" >>"$dir/config"
    chmod 644 "$dir/config"
    # Its home, settings, caches and temporary files in its runtime folder (the one folder
    # it may write to as nobody).
    ${as[@]+"${as[@]}"} env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$dir/runtime" \
        HOME="$dir/runtime" XDG_CONFIG_HOME="$dir/runtime/config" \
        XDG_CACHE_HOME="$dir/runtime/cache" XDG_DATA_HOME="$dir/runtime/data" \
        XDG_STATE_HOME="$dir/runtime/state" TMPDIR="$dir/runtime" \
        WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
        sway -c "$dir/config" >"$dir/sway.log" 2>&1 &
    KV_SWAY_PID=$!
    kv_track "$KV_SWAY_PID"
    local socket="$dir/runtime/sway-ipc.$uid.$KV_SWAY_PID.sock"
    if ! kv_wait_for 10 kv_sway_sockets "$dir/runtime" "$socket"; then
        echo "sway did not start:" >&2
        cat "$dir/sway.log" >&2
        return 1
    fi
    local s
    for s in "$dir"/runtime/wayland-[0-9]*; do
        [[ $s == *.lock ]] || WAYLAND_DISPLAY=$s
    done
    export WAYLAND_DISPLAY SWAYSOCK=$socket QT_QPA_PLATFORM=wayland
    export KV_SWAY_PID
    kv_wait_for 10 swaymsg -t get_outputs || {
        echo "sway does not answer on $socket" >&2
        return 1
    }
    if [[ -n $x11 ]]; then
        if ! kv_wait_for 20 test -s "$dir/runtime/display"; then
            echo "sway's XWayland did not start:" >&2
            cat "$dir/sway.log" >&2
            return 1
        fi
        DISPLAY=$(cat "$dir/runtime/display")
        export DISPLAY QT_QPA_PLATFORM=xcb
        kv_wait_for 10 xdpyinfo || {
            echo "sway's XWayland on '$DISPLAY' does not answer" >&2
            return 1
        }
    fi
}

kv_sway_sockets() {
    kill -0 "$KV_SWAY_PID" 2>/dev/null || return 1
    [[ -S $2 ]] && compgen -G "$1/wayland-[0-9]" >/dev/null
}

kv_sway_shot() {
    grim "$1"
}

kv_sway_tree() {
    swaymsg -t get_tree
}

kv_sway_window() {
    local found
    found=$(kv_sway_tree | jq -r --argjson pid "$1" '
        [.. | objects | select(.pid? == $pid and (.type == "con" or .type == "floating_con"))]
        | first | select(. != null)
        | "\(.rect.x + .window_rect.x) \(.rect.y + .window_rect.y) \(.window_rect.width) \(.window_rect.height)"')
    [[ -n $found ]] || return 1
    echo "$found"
}

kv_sway_close() {
    swaymsg "[pid=$1] kill" >/dev/null
}
