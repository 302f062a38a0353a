# shellcheck shell=bash
# KDE Plasma's compositor, kwin_wayland, headless (its virtual backend): native Wayland, and X11
# clients through its Xwayland. Source after lib.sh.
#
#   kv_start_kwin [--x11] [WxH]  start KWin with one virtual output (default 1400x1000) on
#                           the run's private session bus, with the Breeze decorations;
#                           exports WAYLAND_DISPLAY (an absolute path) and sets
#                           QT_QPA_PLATFORM=wayland for the clients started after it; with
#                           --x11 also its Xwayland: DISPLAY (and XAUTHORITY when it sets one)
#                           exported, QT_QPA_PLATFORM=xcb. Its PID is in KV_KWIN_PID. With
#                           KV_KWIN_BORDER set, Breeze draws borders of that size (KWin's
#                           BorderSize: None, NoSides, Tiny, Normal, ...); by default its own
#   kv_kwin_script JS       run JavaScript in KWin's scripting and print the lines it prints
#                           (print(...)); the script sees KV_KWIN_TAG and prints nothing else
#   kv_kwin_window PID      print "X Y W H BW BH RESIZEABLE MAXIMIZABLE" of the window of
#                           process PID: its frame's geometry (decorations included), the
#                           size of the client's own surface, and whether KWin would resize or
#                           maximise it; fails while there is none
#   kv_kwin_maximise PID    ask KWin to maximise the window, as its maximise shortcut does
#   kv_kwin_close PID       close the window as a user would (KWin's closeWindow())
#   kv_kwin_shot FILE       screenshot of the output (KWin's ScreenShot2 interface)
#
# The package's kwin_wayland carries a file capability (cap_sys_resource) that this kind of
# machine refuses to execute; a plain copy drops it. The copy keeps the name kwin_wayland (in a
# folder of its own): KWin's own Qt platform plugin starts only in a program of that name.
# KWin starts a command of ours once its displays are up; it writes the environment it was
# given (the X display and its cookie). Its Xwayland takes the first free X display itself.

kv_desktop_dbus="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/desktop-dbus.py"

kv_start_kwin() {
    local x11="" size=1400x1000
    if [[ ${1:-} == --x11 ]]; then
        x11=1
        shift
    fi
    size=${1:-$size}
    local dir="$KV_TMP/kwin"
    mkdir -p "$dir/bin" "$dir/home"
    mkdir -m 700 "$dir/runtime"
    cp /usr/bin/kwin_wayland "$dir/bin/kwin_wayland"
    if [[ -n ${KV_KWIN_BORDER:-} ]]; then
        mkdir -p "$dir/home/.config"
        printf '[org.kde.kdecoration2]\nBorderSize=%s\nBorderSizeAuto=false\n' \
            "$KV_KWIN_BORDER" >"$dir/home/.config/kwinrc"
    fi
    kv_start_session_bus || return 1
    cat >"$dir/ready.sh" <<'READY'
#!/bin/sh
env >"$KV_KWIN_ENV.part" && mv "$KV_KWIN_ENV.part" "$KV_KWIN_ENV"
READY
    chmod +x "$dir/ready.sh"
    local options=(--virtual --width "${size%x*}" --height "${size#*x}" --socket kelvara-kwin
        --no-lockscreen --no-global-shortcuts --no-kactivities)
    [[ -z $x11 ]] || options+=(--xwayland)
    [[ -z $x11 ]] || kv_x11_socket_folder
    # Screenshots for any client of the private bus.
    XDG_RUNTIME_DIR="$dir/runtime" HOME="$dir/home" KV_KWIN_ENV="$dir/env" \
        KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 \
        env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY -u DISPLAY -u XAUTHORITY "$dir/bin/kwin_wayland" "${options[@]}" "$dir/ready.sh" >"$dir/kwin.log" 2>&1 &
    KV_KWIN_PID=$!
    kv_track "$KV_KWIN_PID"
    KV_KWIN_DIR=$dir
    if ! kv_wait_for 30 kv_kwin_started; then
        echo "kwin_wayland did not start:" >&2
        cat "$dir/kwin.log" >&2
        return 1
    fi
    WAYLAND_DISPLAY="$dir/runtime/kelvara-kwin"
    export WAYLAND_DISPLAY QT_QPA_PLATFORM=wayland KV_KWIN_PID KV_KWIN_DIR
    if [[ -n $x11 ]]; then
        DISPLAY=$(sed -n 's/^DISPLAY=//p' "$dir/env")
        XAUTHORITY=$(sed -n 's/^XAUTHORITY=//p' "$dir/env")
        export DISPLAY QT_QPA_PLATFORM=xcb
        if [[ -n $XAUTHORITY ]]; then
            export XAUTHORITY
        else
            unset XAUTHORITY
        fi
        kv_wait_for 10 xdpyinfo || {
            echo "KWin's Xwayland on '$DISPLAY' does not answer" >&2
            cat "$dir/kwin.log" >&2
            return 1
        }
    fi
}

kv_kwin_started() {
    kill -0 "$KV_KWIN_PID" 2>/dev/null || return 1
    [[ -s $KV_KWIN_DIR/env ]] &&
        gdbus introspect --session --dest org.kde.KWin --object-path /Scripting >/dev/null 2>&1
}

# Scripts print to KWin's standard error, each line after "js: "; the tag tells this call's
# lines from those of earlier ones.
kv_kwin_script() {
    local tag="kv$RANDOM$RANDOM" file
    file="$KV_KWIN_DIR/$tag.js"
    {
        echo "var KV_KWIN_TAG = \"$tag\";"
        echo "$1"
        echo "print(KV_KWIN_TAG + \" end\");"
    } >"$file"
    gdbus call --session --dest org.kde.KWin --object-path /Scripting \
        --method org.kde.kwin.Scripting.loadScript "$file" "$tag" >/dev/null || return 1
    gdbus call --session --dest org.kde.KWin --object-path /Scripting \
        --method org.kde.kwin.Scripting.start >/dev/null || return 1
    kv_wait_for 10 grep -q "js: $tag end" "$KV_KWIN_DIR/kwin.log" || {
        echo "KWin did not run the script $file" >&2
        return 1
    }
    gdbus call --session --dest org.kde.KWin --object-path /Scripting \
        --method org.kde.kwin.Scripting.unloadScript "$tag" >/dev/null || true
    sed -n "s/^js: $tag //p" "$KV_KWIN_DIR/kwin.log" | { grep -vx end || true; }
}

kv_kwin_window() {
    local found
    found=$(kv_kwin_script "
        for (const c of workspace.clientList()) {
            if (c.pid != $1) continue;
            const f = c.frameGeometry, b = c.bufferGeometry;
            print(KV_KWIN_TAG + ' ' + [f.x, f.y, f.width, f.height, b.width, b.height,
                                         c.resizeable, c.maximizable].join(' '));
        }") || return 1
    [[ -n $found ]] || return 1
    head -n 1 <<<"$found"
}

kv_kwin_maximise() {
    kv_kwin_script "
        for (const c of workspace.clientList()) {
            if (c.pid == $1) c.setMaximize(true, true);
        }" >/dev/null
}

kv_kwin_close() {
    kv_kwin_script "
        for (const c of workspace.clientList()) {
            if (c.pid == $1) c.closeWindow();
        }" >/dev/null
}

kv_kwin_shot() {
    timeout 20 /usr/bin/python3 "$kv_desktop_dbus" kwin-shot "$1"
}
