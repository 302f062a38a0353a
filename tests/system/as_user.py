#!/usr/bin/python3
"""Runs a command on a pseudo-terminal of its own, as a user at a terminal does, and types the
password whenever sudo asks for it. What the terminal shows goes to standard output.

    as_user.py PASSWORD COMMAND [ARGS...]

The command is the session's leader and the terminal is its controlling terminal, so that a
child that reads the terminal from a background process group is stopped, as it would be for
the user. Exits with the command's status (128 + N when signal N ended it)."""

import os
import pty
import re
import sys

PROMPT = re.compile(rb"\[sudo\] password for [^:\n]*: ?$")


def main():
    password = sys.argv[1].encode() + b"\n"
    argv = sys.argv[2:]
    pid, master = pty.fork()
    if pid == 0:
        os.execvp(argv[0], argv)
    seen = b""
    out = sys.stdout.buffer
    while True:
        try:
            data = os.read(master, 4096)
        except OSError:  # the terminal's other side is closed: the command has ended
            break
        if not data:
            break
        out.write(data)
        out.flush()
        seen = (seen + data)[-200:]
        if PROMPT.search(seen):
            os.write(master, password)
            seen = b""
    _, status = os.waitpid(pid, 0)
    if os.WIFSIGNALED(status):
        sys.exit(128 + os.WTERMSIG(status))
    sys.exit(os.WEXITSTATUS(status))


main()
