# SPDX-License-Identifier: MIT
"""aiosmtpd handler that keeps every message exactly as it came over the wire.

  python3 -m aiosmtpd -n -l 127.0.0.1:PORT -c exact_maildir.ExactMaildir MAILDIR

Each accepted message becomes one file MAILDIR/new/NAME holding the DATA bytes as received:
CR LF kept, leading dots of stuffed lines removed, up to and including the CR LF that precedes
the final ".". The envelope goes to MAILDIR/envelopes/NAME.json before the message file shows
up, and the message is written under MAILDIR/tmp/ and renamed into new/, so a reader that sees a
file in new/ always sees all of it and can already read its envelope.

File names sort in the order of arrival: seconds since the epoch, then a per-process counter.
"""
import itertools
import json
import os
import socket
import time


class ExactMaildir:
    def __init__(self, maildir):
        self.maildir = os.path.abspath(maildir)
        for sub in ("tmp", "new", "cur", "envelopes"):
            os.makedirs(os.path.join(self.maildir, sub), exist_ok=True)
        self.counter = itertools.count(1)
        self.host = socket.gethostname().replace("/", "_").replace(":", "_") or "localhost"

    @classmethod
    def from_cli(cls, parser, *args):
        if len(args) != 1:
            parser.error("exact_maildir.ExactMaildir takes one argument: the maildir")
        return cls(args[0])

    def _write(self, path, data):
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())

    async def handle_DATA(self, server, session, envelope):
        name = f"{int(time.time()):010d}.P{os.getpid()}Q{next(self.counter):06d}.{self.host}"
        peer = session.peer
        record = {
            "helo": session.host_name,
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "peer": list(peer) if isinstance(peer, (tuple, list)) else peer,
        }
        try:
            envelope_tmp = os.path.join(self.maildir, "tmp", name + ".json")
            self._write(envelope_tmp, json.dumps(record).encode("utf-8"))
            os.rename(envelope_tmp, os.path.join(self.maildir, "envelopes", name + ".json"))
            message_tmp = os.path.join(self.maildir, "tmp", name)
            self._write(message_tmp, envelope.original_content)
            os.rename(message_tmp, os.path.join(self.maildir, "new", name))
        except OSError as e:
            return f"451 4.3.0 cannot store the message: {e.strerror}"
        return "250 OK"
