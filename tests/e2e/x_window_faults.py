#!/usr/bin/env python3
"""Another X client that takes a window away, through libX11 (ctypes, no bindings needed).

  x_window_faults.py destroy WINDOW  destroys WINDOW (XDestroyWindow) and ends
  x_window_faults.py frame WINDOW    reparents WINDOW into a frame of its own, as a window
                                     manager does but without adding it to its save-set,
                                     prints "framed" and waits to be killed: its end takes the
                                     frame down, and the window with it
"""
import ctypes
import signal
import sys

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XCreateSimpleWindow.restype = ctypes.c_ulong
x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                    ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                    ctypes.c_ulong]
x11.XReparentWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                ctypes.c_int]
x11.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]


def main():
    mode, window = sys.argv[1], int(sys.argv[2], 0)
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("x_window_faults.py: no X display")
    if mode == "destroy":
        x11.XDestroyWindow(display, window)
        x11.XSync(display, 0)
        return
    if mode == "frame":
        root = x11.XDefaultRootWindow(display)
        frame = x11.XCreateSimpleWindow(display, root, 280, 128, 1010, 540, 0, 0, 0)
        x11.XReparentWindow(display, window, frame, 1, 20)
        x11.XMapWindow(display, frame)
        x11.XSync(display, 0)
        print("framed", flush=True)
        signal.pause()
        return
    sys.exit("x_window_faults.py: unknown mode " + mode)


main()
