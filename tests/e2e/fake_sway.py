#!/usr/bin/env python3
"""A sway IPC socket that answers badly, for the program's sway border.

    fake_sway.py MODE SOCKET

MODE: trickle (the reply a byte every 50 ms), silent (takes the request, never answers),
oversized (a reply of 64 MiB), huge (a tree whose container for the asking process has a
border of a million pixels and sizes beyond 2^63). Prints "ready" once it listens; serves until
it is killed, each connection in a thread of its own; counts requests in SOCKET.count.
"""
import json
import os
import socket
import struct
import sys
import threading
import time

mode, path = sys.argv[1], sys.argv[2]
count = 0
lock = threading.Lock()


def tree(pid):
    con = {"type": "floating_con", "pid": pid,
           "rect": {"x": 0, "y": 0, "width": 1001012, "height": 99999999999999999999},
           "window_rect": {"x": 2, "y": 0, "width": 1008, "height": 517}, "nodes": []}
    return json.dumps({"type": "root", "nodes": [{"type": "output", "nodes": [
        {"type": "workspace", "nodes": [], "floating_nodes": [con]}]}]}).encode()


def serve(c):
    global count
    try:
        header = b""
        while len(header) < 14:
            got = c.recv(14 - len(header))
            if not got:
                return
            header += got
        with lock:
            count += 1
            with open(path + ".count", "w") as f:
                f.write(str(count))
        pid = struct.unpack("3i", c.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))[0]
        if mode == "silent":
            c.recv(1)
            return
        if mode == "oversized":
            payload = b" " * (64 << 20)
        else:
            payload = tree(pid)
        reply = b"i3-ipc" + struct.pack("=II", len(payload), 4) + payload
        if mode == "trickle":
            for i in range(len(reply)):
                c.send(reply[i:i + 1])
                time.sleep(0.05)
        else:
            c.sendall(reply)
    except OSError:
        pass
    finally:
        c.close()


listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(path)
listener.listen(16)
print("ready", flush=True)
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
