#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The retrieval benchmark's POP3 server (retrieve_server.py) with TLS from the first byte:
serves one message, dot-stuffed once, in large writes. Prints its port on stdout.

    tls_retrieve_server.py MESSAGE-FILE CERT KEY
"""
import os
import socket
import ssl
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from retrieve_server import serve, stuffed  # noqa: E402


def main() -> None:
    with open(sys.argv[1], "rb") as f:
        message = f.read()
    answer = stuffed(message)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()

        def run(raw=conn):
            try:
                serve(context.wrap_socket(raw, server_side=True), answer, len(message))
            except (OSError, ssl.SSLError):
                raw.close()

        threading.Thread(target=run, daemon=True).start()


if __name__ == "__main__":
    main()
