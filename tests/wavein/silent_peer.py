#!/usr/bin/env python3
"""A peer that takes connections on a sound server's socket path and never answers: a hung
server, or a stale proxy, in the place of the real one.

    silent_peer.py PATH DIR

Listens on PATH (a stale socket file there is removed first) and writes DIR/listening. Each
connection it takes is held open, unread and unanswered; after the first it writes
DIR/accepted. Once DIR/release exists it gives the path up (removes the socket file, so that
a real server may listen there) and writes DIR/released, and it goes on holding what it
took until it is killed.
"""
import os
import socket
import sys
import time


def touch(path):
    with open(path, "w", encoding="ascii"):
        pass


def main():
    path, folder = sys.argv[1], sys.argv[2]
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(16)
    listener.settimeout(0.02)
    touch(os.path.join(folder, "listening"))
    held = []
    while not os.path.exists(os.path.join(folder, "release")):
        try:
            connection, _ = listener.accept()
        except socket.timeout:
            continue
        held.append(connection)
        touch(os.path.join(folder, "accepted"))
    os.unlink(path)
    listener.close()
    touch(os.path.join(folder, "released"))
    while True:
        time.sleep(1)


if __name__ == "__main__":
    main()
