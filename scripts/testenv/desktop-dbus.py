#!/usr/bin/python3
"""What the tests ask of GNOME's and KDE's compositors over their session bus.

  desktop-dbus.py mutter-shot FILE      screenshot of mutter's first monitor (its ScreenCast
                                        interface, one frame through PipeWire) as a PNG
  desktop-dbus.py mutter-keys KEYSYM... press the keys (X keysyms in hex, e.g. ffe9 ffc1 for
                                        Alt+F4) and release them in reverse order, as the
                                        keyboard of mutter's RemoteDesktop interface
  desktop-dbus.py mutter-click X Y     a click of the left button at (X, Y) of the monitor, as
                                        the pointer of mutter's RemoteDesktop interface
  desktop-dbus.py kwin-shot FILE        screenshot of KWin's whole screen (ScreenShot2) as a PNG

mutter ends a ScreenCast or RemoteDesktop session when the client that made it leaves the bus,
so a session lives in one process: this one. KWin answers ScreenShot2 only to programs it
trusts, or to all when it runs with KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 (kwin.sh sets it).
Every call has a bound; an error ends the script with status 1 and one line on stderr.
"""

import os
import subprocess
import sys
import time

from gi.repository import Gio, GLib

LIMIT_MS = 10000

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(dest, path, iface, method, args=None, reply=None):
    return bus.call_sync(dest, path, iface, method, args,
                         GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, LIMIT_MS, None)


SCREEN_CAST = "org.gnome.Mutter.ScreenCast"
REMOTE_DESKTOP = "org.gnome.Mutter.RemoteDesktop"


def mutter_shot(target):
    (session,) = call(SCREEN_CAST, "/org/gnome/Mutter/ScreenCast", SCREEN_CAST,
                      "CreateSession", GLib.Variant("(a{sv})", ({},)), "(o)").unpack()
    (stream,) = call(SCREEN_CAST, session, SCREEN_CAST + ".Session", "RecordMonitor",
                     GLib.Variant("(sa{sv})", ("", {})), "(o)").unpack()
    nodes = []
    loop = GLib.MainLoop()

    def added(_conn, _sender, _path, _iface, _signal, params):
        nodes.append(params.unpack()[0])
        loop.quit()

    bus.signal_subscribe(SCREEN_CAST, SCREEN_CAST + ".Stream", "PipeWireStreamAdded", stream,
                         None, Gio.DBusSignalFlags.NONE, added)
    call(SCREEN_CAST, session, SCREEN_CAST + ".Session", "Start")
    GLib.timeout_add(LIMIT_MS, loop.quit)
    loop.run()
    try:
        if not nodes:
            sys.exit("mutter-shot: mutter announced no PipeWire stream")
        partial = target + ".part"
        subprocess.run(["gst-launch-1.0", "-q", "pipewiresrc", "path=%d" % nodes[0],
                        "num-buffers=1", "!", "videoconvert", "!", "pngenc", "!",
                        "filesink", "location=" + partial],
                       check=True, timeout=LIMIT_MS / 1000, stdin=subprocess.DEVNULL)
        os.replace(partial, target)
    finally:
        call(SCREEN_CAST, session, SCREEN_CAST + ".Session", "Stop")


def mutter_keys(keysyms):
    (session,) = call(REMOTE_DESKTOP, "/org/gnome/Mutter/RemoteDesktop", REMOTE_DESKTOP,
                      "CreateSession", None, "(o)").unpack()
    iface = REMOTE_DESKTOP + ".Session"
    call(REMOTE_DESKTOP, session, iface, "Start")
    try:
        for key in keysyms:
            call(REMOTE_DESKTOP, session, iface, "NotifyKeyboardKeysym",
                 GLib.Variant("(ub)", (key, True)))
        for key in reversed(keysyms):
            call(REMOTE_DESKTOP, session, iface, "NotifyKeyboardKeysym",
                 GLib.Variant("(ub)", (key, False)))
    finally:
        call(REMOTE_DESKTOP, session, iface, "Stop")


def mutter_click(x, y):
    """The pointer moves in the coordinates of a screen cast of the monitor that belongs to
    the remote desktop session."""
    (session,) = call(REMOTE_DESKTOP, "/org/gnome/Mutter/RemoteDesktop", REMOTE_DESKTOP,
                      "CreateSession", None, "(o)").unpack()
    iface = REMOTE_DESKTOP + ".Session"
    (session_id,) = bus.call_sync(REMOTE_DESKTOP, session, "org.freedesktop.DBus.Properties",
                                  "Get", GLib.Variant("(ss)", (iface, "SessionId")),
                                  GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, LIMIT_MS,
                                  None).unpack()
    options = {"remote-desktop-session-id": GLib.Variant("s", session_id)}
    (cast,) = call(SCREEN_CAST, "/org/gnome/Mutter/ScreenCast", SCREEN_CAST, "CreateSession",
                   GLib.Variant("(a{sv})", (options,)), "(o)").unpack()
    (stream,) = call(SCREEN_CAST, cast, SCREEN_CAST + ".Session", "RecordMonitor",
                     GLib.Variant("(sa{sv})", ("", {})), "(o)").unpack()
    ready = []
    loop = GLib.MainLoop()

    def added(*_):
        ready.append(True)
        loop.quit()

    bus.signal_subscribe(SCREEN_CAST, SCREEN_CAST + ".Stream", "PipeWireStreamAdded", stream,
                         None, Gio.DBusSignalFlags.NONE, added)
    call(REMOTE_DESKTOP, session, iface, "Start")
    GLib.timeout_add(LIMIT_MS, loop.quit)
    loop.run()
    try:
        if not ready:
            sys.exit("mutter-click: mutter announced no stream for the pointer")
        left_button = 0x110  # BTN_LEFT of linux/input-event-codes.h
        call(REMOTE_DESKTOP, session, iface, "NotifyPointerMotionAbsolute",
             GLib.Variant("(sdd)", (stream, float(x), float(y))))
        # mutter finds the surface under the pointer at its next frame: the button goes to
        # the window under it only after that.
        time.sleep(0.2)
        for pressed in (True, False):
            call(REMOTE_DESKTOP, session, iface, "NotifyPointerButton",
                 GLib.Variant("(ib)", (left_button, pressed)))
            time.sleep(0.05)
    finally:
        call(REMOTE_DESKTOP, session, iface, "Stop")


def kwin_shot(target):
    read_end, write_end = os.pipe()
    fds = Gio.UnixFDList.new()
    index = fds.append(write_end)
    os.close(write_end)
    # The whole screen in its own pixels; the picture comes through the pipe, raw.
    result, _ = bus.call_with_unix_fd_list_sync(
        "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
        "CaptureActiveScreen",
        GLib.Variant("(a{sv}h)", ({"native-resolution": GLib.Variant("b", True)}, index)),
        GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE, LIMIT_MS, fds, None)
    for fd in fds.steal_fds():  # our copies: the pipe ends when KWin has written it all
        os.close(fd)
    meta = result.unpack()[0]
    with os.fdopen(read_end, "rb") as pipe:
        data = pipe.read()
    width, height, stride = meta["width"], meta["height"], meta["stride"]
    # QImage's 32-bit formats (RGB32, ARGB32 and its premultiplied form): 0xAARRGGBB words,
    # in memory B, G, R, A.
    if meta.get("type") != "raw" or meta.get("format") not in (4, 5, 6):
        sys.exit("kwin-shot: a picture of a kind not read here: %r" % (meta,))
    if len(data) < stride * height:
        sys.exit("kwin-shot: %d bytes of a %dx%d picture" % (len(data), width, height))
    rows = b"".join(data[y * stride:y * stride + width * 4] for y in range(height))
    partial = target + ".part"
    subprocess.run(["convert", "-size", "%dx%d" % (width, height), "-depth", "8", "bgra:-",
                    "-alpha", "off", "PNG24:" + partial], input=rows, check=True,
                   timeout=LIMIT_MS / 1000)
    os.replace(partial, target)


def main(argv):
    if len(argv) >= 2 and argv[0] == "mutter-shot":
        mutter_shot(argv[1])
    elif len(argv) >= 2 and argv[0] == "mutter-keys":
        mutter_keys([int(k, 16) for k in argv[1:]])
    elif len(argv) == 3 and argv[0] == "mutter-click":
        mutter_click(int(argv[1]), int(argv[2]))
    elif len(argv) >= 2 and argv[0] == "kwin-shot":
        kwin_shot(argv[1])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    try:
        main(sys.argv[1:])
    except (GLib.Error, subprocess.SubprocessError, OSError) as error:
        sys.exit("desktop-dbus.py %s: %s" % (sys.argv[1], error))
