#!/usr/bin/env python3
"""A fast POP3 server for the retrieval benchmark: serves one message (read from a file at
start-up, dot-stuffed once) to every client, in large writes. Prints its port on stdout.

    retrieve_server.py MESSAGE-FILE
"""
import socket
import sys
import threading

CHUNK = 1 << 20


def stuffed(message: bytes) -> bytes:
    lines = message.split(b"\r\n")
    if lines and lines[-1] == b"":
        lines.pop()
    out = [(b"." + line) if line.startswith(b".") else line for line in lines]
    return b"\r\n".join(out) + b"\r\n.\r\n"


def serve(conn: socket.socket, answer: bytes, size: int) -> None:
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    reader = conn.makefile("rb")
    conn.sendall(b"+OK fast POP3 ready\r\n")
    for raw in reader:
        command = raw.strip().upper()
        if command.startswith(b"RETR"):
            conn.sendall(b"+OK %d octets\r\n" % size)
            view = memoryview(answer)
            for start in range(0, len(view), CHUNK):
                conn.sendall(view[start:start + CHUNK])
        elif command.startswith(b"QUIT"):
            conn.sendall(b"+OK bye\r\n")
            break
        elif command.startswith(b"CAPA"):
            conn.sendall(b"+OK\r\nUSER\r\n.\r\n")
        elif command.startswith(b"STAT"):
            conn.sendall(b"+OK 1 %d\r\n" % size)
        elif command.startswith(b"LIST"):
            conn.sendall(b"+OK 1 %d\r\n" % size if b" " in command
                         else b"+OK 1 messages\r\n1 %d\r\n.\r\n" % size)
        elif command.startswith((b"USER", b"PASS", b"NOOP", b"RSET")):
            conn.sendall(b"+OK\r\n")
        else:
            conn.sendall(b"-ERR unknown command\r\n")
    conn.close()


def main() -> None:
    with open(sys.argv[1], "rb") as f:
        message = f.read()
    answer = stuffed(message)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, answer, len(message)), daemon=True).start()


if __name__ == "__main__":
    main()
