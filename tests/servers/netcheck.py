#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Port and readiness helpers for the server start scripts.

  netcheck.py freeport
      Prints a TCP port on 127.0.0.1 that was free a moment ago.
  netcheck.py ready PID PORT PREFIX TIMEOUT
      Waits until process PID itself listens on 127.0.0.1:PORT and a connection there gets a
      first line starting with PREFIX. Exit 0 when ready, 2 when PID ended, 3 when another
      process owns the port, 1 on time-out.

Checking that the listening socket belongs to PID matters: two tests may pick the same free
port at the same moment, and a greeting from the other test's server would look just as good.
"""
import os
import socket
import sys
import time


def freeport():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read()
    except OSError:
        return False
    # The state letter follows the command name, which itself may hold blanks or brackets.
    state = stat[stat.rindex(b")") + 2:][:1]
    return state not in (b"Z", b"X")


def listen_inodes(port):
    """Inodes of the sockets listening on 127.0.0.1:port (or on any address)."""
    wanted = {f"0100007F:{port:04X}", f"00000000:{port:04X}"}
    inodes = set()
    try:
        with open("/proc/net/tcp") as f:
            next(f)
            for line in f:
                fields = line.split()
                if fields[1] in wanted and fields[3] == "0A":
                    inodes.add(fields[9])
    except OSError:
        pass
    return inodes


def owns_one(pid, inodes):
    fd_dir = f"/proc/{pid}/fd"
    try:
        names = os.listdir(fd_dir)
    except OSError:
        return False
    for name in names:
        try:
            target = os.readlink(os.path.join(fd_dir, name))
        except OSError:
            continue
        if target.startswith("socket:[") and target[8:-1] in inodes:
            return True
    return False


def first_line(port, timeout):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        data = b""
        while b"\n" not in data:
            chunk = s.recv(512)
            if not chunk:
                break
            data += chunk
        return data.split(b"\n", 1)[0].decode("latin-1").rstrip("\r")


def ready(pid, port, prefix, timeout):
    deadline = time.monotonic() + timeout
    foreign_since = None
    while time.monotonic() < deadline:
        if not alive(pid):
            print(f"process {pid} ended before it listened on port {port}", file=sys.stderr)
            return 2
        inodes = listen_inodes(port)
        if inodes and owns_one(pid, inodes):
            try:
                line = first_line(port, max(1.0, deadline - time.monotonic()))
            except OSError as e:
                line = f"({e})"
            if line.startswith(prefix):
                return 0
            print(f"port {port}: unexpected greeting {line!r}", file=sys.stderr)
            return 1
        if inodes:
            # Someone listens there but not (yet) our process: give it a moment in case the
            # socket is still being handed over, then call it a collision.
            foreign_since = foreign_since or time.monotonic()
            if time.monotonic() - foreign_since > 2.0:
                print(f"port {port} is taken by another process", file=sys.stderr)
                return 3
        time.sleep(0.05)
    print(f"process {pid} did not get ready on port {port} within {timeout} s", file=sys.stderr)
    return 1


def main(argv):
    if len(argv) == 2 and argv[1] == "freeport":
        print(freeport())
        return 0
    if len(argv) == 6 and argv[1] == "ready":
        return ready(int(argv[2]), int(argv[3]), argv[4], float(argv[5]))
    print(__doc__, file=sys.stderr)
    return 64


if __name__ == "__main__":
    sys.exit(main(sys.argv))
