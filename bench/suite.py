#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The benchmark suite behind bench/run (which builds what it needs and says how to call it).

Each row measures the library beside its limit (a minimal client or plain tools doing the same
job) and its peers, in one interleaved run: a checked warm-up of every contender, then rounds in
which the contenders take turns (A B C, C B A, ...). Every output of every run is checked. The
table shows medians; the library's figure is divided by the limit's and held against the goal.

Times: the C programs (library driver, raw clients) time their own work with a monotonic clock,
from the first call to the last, so loading libstdc++ does not count against the library; that
is the "work" basis. Peers and shell tools are timed as whole processes ("wall"); the library's
whole-process time is shown beside them. CPU time is user + system of the whole process.

The latency-bound rows (small, smallretr) pin their server and clients to the one CPU idlest
when the row starts (--no-pin leaves them to the scheduler too); the bulk rows are not pinned.
The load average is printed with the table: other work on the machine widens the spread.
"""
import argparse
import binascii
import hashlib
import os
import random
import re
import shutil
import signal
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field

MiB = 1 << 20
# The library driver with a progress hook set; the vellum program's password (any will do).
HOOKED = {"VELLUM_BENCH_HOOK": "1"}
PASSWORD = {"VELLUM_PASSWORD": "p"}
ROWS = ("retr", "small", "smallretr", "save", "send", "read")

# The small mail's body as the caller hands it over: CR LF lines, one that needs a stuffed dot,
# no line end after the last line (end of data adds it).
SMALL_BODY = (b"Subject: a small note\r\n\r\nA short line of the note.\r\n"
              b".a line that starts with a dot\r\n" + b"Some more text in the note. " * 6 +
              b"\r\nthe last line")
SMALL_MAILS = 1000
SMALL_RETRS = 1000
ATTACHMENT_BYTES = 50 * MiB
# The reading row: the corpus read this many times in one process, and the parts of its large
# message.
READ_CORPUS_ROUNDS = 20
READ_PARTS = 1000
READ_PARTS_ROUNDS = 20
# POP3_SETREADOPTIONS: leaf parts, decoded texts, text in UTF-8.
READ_ALL_OPTIONS = 7


@dataclass
class Sample:
    wall: float            # seconds, the whole process
    cpu: float             # seconds, user + system
    work: float | None     # seconds the program measured itself
    hwm_kb: int | None     # the program's own peak RSS (VmHWM)
    maxrss_kb: int         # the kernel's maxrss of the process


@dataclass
class Contender:
    name: str
    role: str                          # "library", "limit", "peer", "program" or "hooked"
    argv: list
    check: object                      # called after each run; raises CheckFailed
    prepare: object = None             # called before each run, untimed
    samples: list = field(default_factory=list)
    env: dict | None = None            # added to the environment of the run


@dataclass
class Case:
    row: str
    case: str
    basis: str                         # "work" or "wall"
    goal: float | None                 # library / limit at most this
    contenders: list
    rss_goal_kb: int | None = None
    note: str = ""
    # Latency-bound rows run client and server on one CPU: a wake-up across CPUs costs more
    # than the work on this kind of machine and varies from round to round. Bulk rows are left
    # to the scheduler, which moves them off CPUs that other work takes over.
    pinned: bool = False


class CheckFailed(Exception):
    pass


class Bench:
    def __init__(self, args):
        self.args = args
        self.bin = args.bin
        self.work = args.work
        self.cases = []
        self.pids = []
        self.cpu = None

    def pick_cpu(self) -> None:
        """The CPU idlest over a quarter of a second, for a pinned row's server and clients:
        other work on the machine then disturbs the rounds least."""
        cpus = sorted(os.sched_getaffinity(0))
        self.cpu = None
        if not self.args.pin or len(cpus) < 2:
            return

        def idle():
            with open("/proc/stat") as f:
                rows = [l.split() for l in f if re.match(r"cpu\d+ ", l)]
            return {int(r[0][3:]): (int(r[4]) + int(r[5]), sum(int(v) for v in r[1:]))
                    for r in rows}
        before = idle()
        time.sleep(0.25)
        after = idle()
        share = {c: (after[c][0] - before[c][0]) / max(1, after[c][1] - before[c][1])
                 for c in cpus if c in after and c in before}
        self.cpu = max(share, key=lambda c: share[c])

    # ---- running --------------------------------------------------------------------------

    def run_one(self, c: Contender, cpu) -> Sample:
        if c.prepare:
            c.prepare()
        report = os.path.join(self.work, "timeit.txt")
        pin = ["-c", str(cpu)] if cpu is not None else []
        env = {**os.environ, **c.env} if c.env else None
        done = subprocess.run([os.path.join(self.bin, "timeit")] + pin + [report] + c.argv,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        if done.returncode != 0:
            raise SystemExit(f"{c.name} failed ({done.returncode}): {' '.join(c.argv)}\n"
                             f"{done.stderr.decode(errors='replace')}")
        with open(report) as f:
            wall_ns, user_us, sys_us, maxrss, _ = f.read().split()
        work = hwm = None
        m = re.search(rb"ns=(\d+) hwm_kb=(-?\d+)", done.stdout)
        if m:
            work, hwm = int(m.group(1)) / 1e9, int(m.group(2))
        try:
            c.check()
        except CheckFailed as e:
            raise SystemExit(f"{c.name}: wrong output: {e}")
        return Sample(int(wall_ns) / 1e9, (int(user_us) + int(sys_us)) / 1e6, work, hwm,
                      int(maxrss))

    def measure(self, case: Case, rounds: int, warmup: bool = True) -> None:
        label = f"{case.row} {case.case}".strip()
        start = time.monotonic()
        cpu = self.cpu if case.pinned else None
        if warmup:
            for c in case.contenders:
                self.run_one(c, cpu)
        order = list(case.contenders)
        for r in range(rounds):
            for c in (order if r % 2 == 0 else order[::-1]):
                c.samples.append(self.run_one(c, cpu))
        self.cases.append(case)
        print(f"  {label}: {rounds} rounds in {time.monotonic() - start:.1f} s", file=sys.stderr,
              flush=True)

    def start_server(self, argv: list, portfile: str, pinned: bool = False) -> tuple:
        """Starts a server and waits for its port; a pinned row's server goes to the idlest CPU,
        where the row's clients will run too."""
        self.cpu = None
        if pinned:
            self.pick_cpu()
        proc = subprocess.Popen(argv)
        self.pids.append(proc)
        if self.cpu is not None:
            os.sched_setaffinity(proc.pid, {self.cpu})
        for _ in range(600):
            if os.path.exists(portfile):
                with open(portfile) as f:
                    return proc, int(f.read())
            if proc.poll() is not None:
                raise SystemExit(f"{argv[0]} did not start")
            time.sleep(0.01)
        raise SystemExit(f"{argv[0]} gave no port")

    def stop_server(self, proc) -> None:
        if proc.poll() is None:
            os.kill(proc.pid, signal.SIGTERM)
        proc.wait()
        self.pids.remove(proc)

    def stop_all(self) -> None:
        for proc in list(self.pids):
            self.stop_server(proc)

    def tool(self, name: str) -> str:
        return os.path.join(self.bin, name)

    def scratch(self, name: str) -> str:
        path = os.path.join(self.work, name)
        os.makedirs(path, exist_ok=True)
        return path

    # ---- contents -------------------------------------------------------------------------

    def base64_lines(self, count: int, seed: int, raw: str | None = None, lf: bool = False):
        """Pseudo-random bytes as Base64 lines, in chunks (bench/b64lines.c)."""
        argv = [self.tool("b64lines")] + (["--lf"] if lf else []) + [
            "--random", str(count), str(seed)] + ([raw] if raw else [])
        proc = subprocess.Popen(argv, stdout=subprocess.PIPE)
        while chunk := proc.stdout.read(4 * MiB):
            yield chunk
        if proc.wait() != 0:
            raise SystemExit("b64lines failed")

    def make_retr_message(self, folder: str, size: int) -> tuple:
        """Message 1 of the POP3 server, about `size` bytes: a text part with dot lines and a
        Base64 attachment. Only the stuffed form is written (the 1 GiB case must fit twice in
        memory); returns the SHA-256 and length of the message itself."""
        head = (b"From: bench@example.org\r\nTo: reader@example.org\r\n"
                b"Subject: retrieval benchmark\r\nDate: Mon, 1 Jan 2024 12:00:00 +0000\r\n"
                b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"=bench=\"\r\n"
                b"\r\n--=bench=\r\nContent-Type: text/plain\r\n\r\nThe attachment follows.\r\n"
                b".\r\n..two dots\r\n.leading dot\r\n\r\n--=bench=\r\n"
                b"Content-Type: application/octet-stream\r\n"
                b"Content-Transfer-Encoding: base64\r\n"
                b"Content-Disposition: attachment; filename=\"payload.bin\"\r\n\r\n")
        tail = b"--=bench=--\r\n"
        lines = max(1, (size - len(head) - len(tail)) // 78)
        digest = hashlib.sha256()
        length = 0
        with open(os.path.join(folder, "1.stuffed"), "wb") as f:
            # Base64 lines never start with '.', so only the head needs stuffing.
            f.write(stuff(head)[:-3])
            digest.update(head)
            length += len(head)
            for chunk in self.base64_lines(lines * 57, size):
                f.write(chunk)
                digest.update(chunk)
                length += len(chunk)
            f.write(tail + b".\r\n")
            digest.update(tail)
            length += len(tail)
        return digest.hexdigest(), length

    # ---- rows -----------------------------------------------------------------------------

    def row_retr(self) -> None:
        for size_mib in self.args.sizes:
            size = size_mib * MiB
            folder = self.scratch(f"retr-{size_mib}")
            t = time.monotonic()
            want, length = self.make_retr_message(folder, size)
            print(f"  retr {label_size(size_mib)}: message of {length} bytes made in "
                  f"{time.monotonic() - t:.1f} s", file=sys.stderr, flush=True)
            portfile = os.path.join(folder, "port")
            server, port = self.start_server([self.tool("pop3_server"), portfile, folder, "1"],
                                             portfile)
            out = os.path.join(self.work, "retrieved.eml")

            def prepare():
                if os.path.exists(out):
                    os.unlink(out)

            def check():
                got = file_sha256(out)
                os.unlink(out)
                if got != want:
                    raise CheckFailed(f"{out} differs from the message")

            contenders = [
                Contender("library", "library",
                          [self.tool("vellum_driver"), "retr", str(port), "1", out], check,
                          prepare),
                Contender("raw pull", "limit",
                          [self.tool("raw_client"), "retr", str(port), "1", out], check, prepare),
                Contender("curl", "peer",
                          ["curl", "-sS", f"pop3://u:p@127.0.0.1:{port}/1", "-o", out], check,
                          prepare),
                Contender("library+hook", "hooked",
                          [self.tool("vellum_driver"), "retr", str(port), "1", out], check,
                          prepare, env=HOOKED),
                Contender("vellum", "program", [self.tool("vellum"), "pop3", "--server",
                                                f"127.0.0.1:{port}", "--user", "u", "--quiet",
                                                "get", "1", "-o", out], check, prepare,
                          env=PASSWORD),
            ]
            rounds = self.args.rounds * 3 if size_mib <= 8 else (
                min(self.args.rounds, 3) if size_mib >= 512 else self.args.rounds)
            case = Case("retr", label_size(size_mib), "work", 1.3, contenders, 4 * 1024,
                        "POP3_RETRIEVEINTOFILE")
            try:
                self.measure(case, rounds, warmup=size_mib < 512)
            finally:
                self.stop_server(server)
                shutil.rmtree(folder)

    def sink_dump(self, dumps: str) -> bytes:
        """The one session the sink recorded since the last call (it writes the record once the
        client has gone)."""
        deadline = time.monotonic() + 30
        while not (names := [n for n in os.listdir(dumps) if n.endswith(".raw")]):
            if time.monotonic() > deadline:
                raise CheckFailed("the sink recorded no session")
            time.sleep(0.001)
        if len(names) != 1:
            raise CheckFailed(f"{len(names)} SMTP sessions instead of one")
        path = os.path.join(dumps, names[0])
        with open(path, "rb") as f:
            data = f.read()
        os.unlink(path)
        return data

    def row_small(self) -> None:
        folder = self.scratch("small")
        dumps = self.scratch("small/dumps")
        body = os.path.join(folder, "body.txt")
        with open(body, "wb") as f:
            f.write(SMALL_BODY)
        # curl reads one file per mail and adds no line end when the file has one.
        uploads = self.scratch("small/uploads")
        with open(os.path.join(uploads, "1.txt"), "wb") as f:
            f.write(SMALL_BODY + b"\r\n")
        for n in range(2, SMALL_MAILS + 1):
            os.link(os.path.join(uploads, "1.txt"), os.path.join(uploads, f"{n}.txt"))
        data = stuff(SMALL_BODY + b"\r\n")
        envelope = b"MAIL FROM: <bench@client.example>\r\nRCPT TO: <sink@example.com>\r\nDATA\r\n"
        want = (b"HELO client.example\r\n" + (envelope + data) * SMALL_MAILS + b"QUIT\r\n")

        expected = smtp_items(want)

        def check_raw():
            if self.sink_dump(dumps) != want:
                raise CheckFailed("the session differs from the expected commands and data")

        def check_library():
            # Spelling of the commands may change (blanks, EHLO); what they say and the data not.
            if smtp_items(self.sink_dump(dumps)) != expected:
                raise CheckFailed("the session differs from the expected commands and data")

        def check_curl():
            payloads = [v for k, v in smtp_items(self.sink_dump(dumps)) if k == "data"]
            if len(payloads) != SMALL_MAILS or any(p != data for p in payloads):
                raise CheckFailed("not the expected mails")

        portfile = os.path.join(folder, "port")
        sink, port = self.start_server([self.tool("smtp_sink"), portfile, dumps], portfile,
                                       pinned=True)
        count = str(SMALL_MAILS)
        contenders = [
            Contender("library", "library",
                      [self.tool("vellum_driver"), "small", str(port), count, body],
                      check_library),
            Contender("raw client", "limit",
                      [self.tool("raw_client"), "small", str(port), count, body], check_raw),
            Contender("curl", "peer",
                      ["curl", "-sS", f"smtp://127.0.0.1:{port}/client.example",
                       "--mail-from", "bench@client.example", "--mail-rcpt", "sink@example.com",
                       "-T", os.path.join(uploads, f"[1-{SMALL_MAILS}].txt")], check_curl),
        ]
        case = Case("small", f"{SMALL_MAILS} mails", "work", 1.1, contenders,
                    note="SMTP_INITMAIL/TO/OPENDATA/WRITEDATA/CLOSEDATA", pinned=True)
        try:
            self.measure(case, self.args.rounds)
        finally:
            self.stop_server(sink)
            shutil.rmtree(folder)

    def row_smallretr(self) -> None:
        folder = self.scratch("smallretr")
        out = self.scratch("smallretr/out")
        rng = random.Random(3)
        words = [b"mail", b"note", b"the", b"reader", b"of", b"a", b"short", b"message", b"and",
                 b"line", b"with", b"some", b"text", b"dot.", b"sign-off"]
        messages = []
        for n in range(1, SMALL_RETRS + 1):
            head = (b"From: sender%d@example.org\r\nTo: reader@example.org\r\n"
                    b"Subject: small message %d\r\nDate: Mon, 1 Jan 2024 12:00:00 +0000\r\n"
                    b"Message-ID: <%d@bench.example>\r\n\r\n" % (n, n, n))
            target = rng.randint(1000, 6000)
            body = []
            size = len(head)
            while size < target:
                line = b" ".join(rng.choice(words) for _ in range(rng.randint(1, 12)))
                if rng.random() < 0.05:
                    line = b"." + line
                body.append(line + b"\r\n")
                size += len(body[-1])
            message = head + b"".join(body)
            messages.append(message)
            with open(os.path.join(folder, f"{n}.stuffed"), "wb") as f:
                f.write(stuff(message))

        def prepare():
            for name in os.listdir(out):
                os.unlink(os.path.join(out, name))

        def check():
            for n, message in enumerate(messages, 1):
                path = os.path.join(out, f"{n}.eml")
                try:
                    with open(path, "rb") as f:
                        if f.read() != message:
                            raise CheckFailed(f"message {n} differs")
                except FileNotFoundError:
                    raise CheckFailed(f"message {n} is missing")
            prepare()

        portfile = os.path.join(folder, "port")
        server, port = self.start_server(
            [self.tool("pop3_server"), portfile, folder, str(SMALL_RETRS)], portfile, pinned=True)
        count = str(SMALL_RETRS)
        contenders = [
            Contender("library", "library",
                      [self.tool("vellum_driver"), "smallretr", str(port), count, out], check,
                      prepare),
            Contender("raw client", "limit",
                      [self.tool("raw_client"), "smallretr", str(port), count, out], check,
                      prepare),
            # One connection for all the URLs of the glob: one session.
            Contender("curl", "peer",
                      ["curl", "-sS", f"pop3://u:p@127.0.0.1:{port}/[1-{SMALL_RETRS}]", "-o",
                       os.path.join(out, "#1.eml")], check, prepare),
        ]
        case = Case("smallretr", f"{SMALL_RETRS} RETR", "work", 1.05, contenders,
                    note="POP3_RETRIEVEINTOFILE, one file each", pinned=True)
        try:
            self.measure(case, self.args.rounds)
        finally:
            self.stop_server(server)
            shutil.rmtree(folder)

    def attachment(self) -> tuple:
        """The 50 MiB attachment (pseudo-random bytes) of the save and send rows, made once:
        its path and its Base64 lines (CR LF)."""
        path = os.path.join(self.work, "attachment.bin")
        encoded = os.path.join(self.work, "attachment.b64")
        if not os.path.exists(encoded):
            with open(encoded, "wb") as f:
                for chunk in self.base64_lines(ATTACHMENT_BYTES, 50, path):
                    f.write(chunk)
        return path, encoded

    def row_save(self) -> None:
        folder = self.scratch("save")
        out = self.scratch("save/out")
        payload, encoded = self.attachment()
        want = file_sha256(payload)
        head = (b"From: bench@example.org\r\nTo: reader@example.org\r\n"
                b"Subject: 50 MiB with an attachment\r\nDate: Mon, 1 Jan 2024 12:00:00 +0000\r\n"
                b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"=bench=\"\r\n"
                b"\r\n--=bench=\r\nContent-Type: text/plain\r\n\r\nThe attachment follows.\r\n"
                b"\r\n--=bench=\r\nContent-Type: application/octet-stream\r\n"
                b"Content-Transfer-Encoding: base64\r\n"
                b"Content-Disposition: attachment; filename=\"payload.bin\"\r\n\r\n")
        tail = b"--=bench=--\r\n"
        # With CR LF as sent, and with bare LF as mail files on Linux are often kept.
        crlf = os.path.join(folder, "mail.eml")
        lf = os.path.join(folder, "mail-lf.eml")
        with open(crlf, "wb") as a, open(lf, "wb") as b, open(encoded, "rb") as src:
            a.write(head)
            b.write(head.replace(b"\r\n", b"\n"))
            while chunk := src.read(4 * MiB):
                a.write(chunk)
                b.write(chunk.replace(b"\r\n", b"\n"))
            a.write(tail)
            b.write(tail.replace(b"\r\n", b"\n"))
        # The input is checked once with Python's decoder, independent of bench/b64lines.c.
        with open(crlf, "rb") as f:
            text = f.read()
        start = text.index(b"filename=\"payload.bin\"\r\n\r\n") + 26
        if hashlib.sha256(binascii.a2b_base64(text[start:text.index(b"--=bench=--")])
                          ).hexdigest() != want:
            raise SystemExit("the save row's message does not carry the attachment")
        del text
        target = os.path.join(out, "payload.bin")


        def prepare():
            for name in os.listdir(out):
                os.unlink(os.path.join(out, name))

        def check():
            if not os.path.exists(target) or file_sha256(target) != want:
                raise CheckFailed("the saved attachment differs")
            prepare()

        limit = 'cat "$1" > /dev/null; cp "$2" "$3"'
        peers = []
        if shutil.which("ripmime"):
            peers.append(Contender("ripmime", "peer", ["ripmime", "-i", crlf, "-d", out,
                                                       "--no-nameless"], check, prepare))
        if shutil.which("munpack"):
            peers.append(Contender("munpack", "peer", ["munpack", "-q", "-f", "-C", out, crlf],
                                   check, prepare))
        for name, mail, extra in (("CR LF file", crlf, peers), ("LF file", lf, [])):
            contenders = [
                Contender("library", "library",
                          [self.tool("vellum_driver"), "save", mail, "2", target], check,
                          prepare),
                Contender("cat + cp", "limit", ["sh", "-c", limit, "sh", mail, payload, target],
                          check, prepare),
                # Saves the attachment under its own name, payload.bin: the same target.
                Contender("vellum", "program", [self.tool("vellum"), "extract", mail, "2", "-d",
                                                out], check, prepare),
            ] + extra
            self.measure(Case("save", name, "wall", 2.0, contenders,
                              note="POP3_OPENMAILFILE + POP3_SAVEATTACHEDTO"), self.args.rounds)
        shutil.rmtree(folder)

    def row_send(self) -> None:
        folder = self.scratch("send")
        dumps = self.scratch("send/dumps")
        payload, _ = self.attachment()
        want = file_sha256(payload)
        portfile = os.path.join(folder, "port")
        sink, port = self.start_server([self.tool("smtp_sink"), portfile, dumps], portfile)
        library = [self.tool("vellum_driver"), "send", str(port), payload]
        body = os.path.join(folder, "body.txt")
        with open(body, "wb") as f:
            f.write(b"attached\r\n")
        try:
            # The limit sends the very bytes the library sent once, with sendfile().
            self.run_one(Contender("library", "library", library, lambda: None), None)
            session = self.sink_dump(dumps)
            check_attachment(session, want)
            reference = smtp_items(session)
            mails = [v for k, v in reference if k == "data"]
            if len(mails) != 1:
                raise SystemExit(f"the library sent {len(mails)} mails instead of one")
            data = os.path.join(folder, "data.txt")
            with open(data, "wb") as f:
                f.write(mails[0])

            def check_library():
                check_attachment(self.sink_dump(dumps), want)

            def check_raw():
                if smtp_items(self.sink_dump(dumps)) != reference:
                    raise CheckFailed("the session differs from the library's")

            contenders = [
                Contender("library", "library", library, check_library),
                Contender("raw sendfile", "limit",
                          [self.tool("raw_client"), "send", str(port), data], check_raw),
                Contender("curl", "peer",
                          ["curl", "-sS", f"smtp://127.0.0.1:{port}/client.example",
                           "--mail-from", "bench@client.example", "--mail-rcpt",
                           "sink@example.com", "-F", f"=@{payload};encoder=base64"],
                          check_library),
                Contender("library+hook", "hooked", library, check_library, env=HOOKED),
                # The same mail as the driver's SMTP_SENDMAIL.
                Contender("vellum", "program",
                          [self.tool("vellum"), "send", "--server", f"127.0.0.1:{port}",
                           "--from", "bench@client.example", "--name", "Bench Sender", "--to",
                           "sink@example.com", "--subject", "benchmark", "--body", body,
                           "--attach", payload, "--quiet"], check_library),
            ]
            if shutil.which("swaks"):
                contenders.append(Contender(
                    "swaks", "peer",
                    ["swaks", "--server", "127.0.0.1", "--port", str(port), "--helo",
                     "client.example", "--from", "bench@client.example", "--to",
                     "sink@example.com", "--body", "attached", "--attach", f"@{payload}",
                     "--silent", "2"], check_library))
            self.measure(Case("send", "50 MiB", "work", None, contenders, note="SMTP_SENDMAIL"),
                         self.args.rounds)
        finally:
            self.stop_server(sink)
            shutil.rmtree(folder)

    def parts_message(self, path: str) -> tuple:
        """The message of READ_PARTS parts, written to path: text parts in ISO-8859-1
        (quoted-printable) and Base64 attachments, names as encoded words and RFC 2231. What each
        reading must give: (literal, decoded) lists of reader_out.h lines."""
        rng = random.Random(1000)
        out = [b"From: bench@example.org\r\nTo: reader@example.org\r\n"
               b"Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln?=\r\n"
               b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"=parts=\"\r\n"
               b"\r\n"]
        literal = [["mail", path, "=?UTF-8?Q?Gr=C3=BC=C3=9Fe_aus_K=C3=B6ln?="]]
        decoded = [["mail", path, "Gr\u00fc\u00dfe aus K\u00f6ln"]]
        for i in range(READ_PARTS):
            if i % 4 == 0:
                text = ("Gr\u00fc\u00dfe, Teil %d: \u00e4\u00f6\u00fc \u00df.\r\n" % i) * 3
                raw = text.encode("latin-1")
                body = b"".join(b"".join(b"=%02X" % c if c > 126 or c == 61 else bytes([c])
                                         for c in line) + b"\r\n"
                                for line in raw.split(b"\r\n")[:-1])
                name = "Notiz-%d-\u00e4.txt" % i
                word = "=?UTF-8?B?%s?=" % binascii.b2a_base64(name.encode(), newline=False).decode()
                out.append(b"--=parts=\r\nContent-Type: text/plain; charset=iso-8859-1\r\n"
                           b"Content-Transfer-Encoding: quoted-printable\r\n"
                           b"Content-Disposition: inline; filename=\"" + word.encode() +
                           b"\"\r\n\r\n" + body)
                # The CR LF in front of the next delimiter belongs to it.
                literal.append(["part", "text/plain", word, raw[:-2]])
                decoded.append(["part", "text/plain", name, text.encode("utf-8")[:-2]])
            else:
                payload = rng.randbytes(rng.randrange(200, 2000))
                name = "Anlage %d \u00e9t\u00e9.bin" % i
                ext = "UTF-8''" + "".join(chr(b) if b < 128 and (chr(b).isalnum() or chr(b) in ".-")
                                          else "%%%02X" % b for b in name.encode())
                lines = b"".join(binascii.b2a_base64(payload[k:k + 57])
                                 for k in range(0, len(payload), 57)).replace(b"\n", b"\r\n")
                out.append(b"--=parts=\r\nContent-Type: application/octet-stream\r\n"
                           b"Content-Transfer-Encoding: base64\r\n"
                           b"Content-Disposition: attachment; filename*=" + ext.encode() +
                           b"\r\n\r\n" + lines)
                literal.append(["part", "application/octet-stream", "", payload])
                decoded.append(["part", "application/octet-stream", name, payload])
        out.append(b"--=parts=--\r\n")
        with open(path, "wb") as f:
            f.write(b"".join(out))

        def lines(rows):
            text = []
            for row in rows:
                if row[0] == "mail":
                    text.append("\t".join(row))
                else:
                    text.append("part\t%s\t%s\t%d\t%016x" % (row[1], row[2], len(row[3]),
                                                              fnv1a(row[3])))
            return text
        return lines(literal), lines(decoded)

    def row_read(self) -> None:
        folder = self.scratch("read")
        corpus = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared",
                              "corpus", "crlf")
        gmime = self.tool("gmime_reader")
        have_gmime = os.path.exists(gmime)
        cases = []
        if os.path.isdir(corpus):
            files = sorted(os.path.join(corpus, n) for n in os.listdir(corpus))
            listed = os.path.join(folder, "corpus.txt")
            with open(listed, "w") as f:
                f.write("".join(n + "\n" for n in files))
            cases.append(("corpus", listed, READ_CORPUS_ROUNDS, None))
        else:
            print(f"  no corpus at {corpus}: the corpus case is left out", file=sys.stderr)
        big = os.path.join(folder, "parts.eml")
        literal, decoded = self.parts_message(big)
        listed = os.path.join(folder, "parts.txt")
        with open(listed, "w") as f:
            f.write(big + "\n")
        cases.append(("1000 parts", listed, READ_PARTS_ROUNDS, (literal, decoded)))
        for name, listed, rounds, want in cases:
            outputs = {}

            def checker(key, expected):
                target = os.path.join(folder, key + ".out")

                def check():
                    with open(target, encoding="utf-8", errors="surrogateescape") as f:
                        got = f.read().splitlines()
                    if expected is not None:
                        if got != expected:
                            bad = next((i for i, (a, b) in enumerate(zip(got, expected))
                                        if a != b), min(len(got), len(expected)))
                            raise CheckFailed(f"line {bad + 1}: "
                                              f"{got[bad] if bad < len(got) else '(none)'!r}, "
                                              f"not {expected[bad] if bad < len(expected) else '(none)'!r}")
                    else:
                        # Every file read, and the same as in the first run.
                        mails = sum(1 for line in got if line.startswith("mail\t"))
                        with open(listed) as f:
                            if mails != len(f.read().split()):
                                raise CheckFailed(f"{mails} mail files read")
                        if outputs.setdefault(key, got) != got:
                            raise CheckFailed("the output differs from the first run's")
                    os.unlink(target)
                return target, check

            lib_out, lib_check = checker("library", want[1] if want else None)
            raw_out, raw_check = checker("flags0", want[0] if want else None)
            contenders = [
                Contender("options 7", "library", [self.tool("vellum_driver"), "read",
                          str(READ_ALL_OPTIONS), listed, str(rounds), lib_out], lib_check),
                Contender("options 0", "limit", [self.tool("vellum_driver"), "read", "0", listed,
                          str(rounds), raw_out], raw_check),
            ]
            if have_gmime:
                g_out, g_check = checker("gmime", want[1] if want else None)
                contenders.append(Contender("GMime 3.2", "peer", [gmime, listed, str(rounds),
                                                                   g_out], g_check))
            self.measure(Case("read", name, "work", 1.15, contenders,
                              note=f"{rounds} rounds in one process; POP3_SETREADOPTIONS 7 "
                                   "against 0, GMime's own work time in the details"),
                         self.args.rounds)
            if have_gmime and want is None:
                ours, theirs = outputs.get("library", []), outputs.get("gmime", [])
                same = sum(1 for a, b in zip(ours, theirs) if a == b)
                print(f"  read {name}: {same} of {len(ours)} output lines the same as GMime's",
                      file=sys.stderr)
        shutil.rmtree(folder)

    # ---- the table ------------------------------------------------------------------------

    def table(self) -> str:
        lines = []
        head = (f"{'row':10} {'case':12} {'library':>10} {'limit':>10} {'ratio':>7} "
                f"{'goal':>6} {'':4} {'CPU x':>6}  {'peers (whole process)':42} {'lib RSS':>16}")
        lines.append(head)
        lines.append("-" * len(head))
        for case in self.cases:
            by_role = {c.role: c for c in case.contenders if c.role != "peer"}
            lib, lim = by_role["library"], by_role["limit"]
            key = (lambda s: s.work) if case.basis == "work" else (lambda s: s.wall)
            lib_t = median(lib.samples, key)
            lim_t = median(lim.samples, key)
            ratio = lib_t / lim_t
            cpu_ratio = median(lib.samples, lambda s: s.cpu) / median(lim.samples, lambda s: s.cpu)
            if case.goal is None:
                goal, verdict = "-", ""
            else:
                goal, verdict = f"{case.goal:.2f}x", "ok" if ratio <= case.goal else "MISS"
            peers = [f"{c.name} {fmt_time(median(c.samples, lambda s: s.wall))}"
                     for c in case.contenders if c.role == "peer"]
            peers = ", ".join(peers)
            if peers and case.basis == "work":
                peers += f" (library {fmt_time(median(lib.samples, lambda s: s.wall))})"
            rss = max(s.hwm_kb for s in lib.samples)
            rss_text = f"{rss / 1024:.1f} MiB"
            if case.rss_goal_kb:
                rss_text += f" <{case.rss_goal_kb // 1024}: " + ("ok" if rss < case.rss_goal_kb
                                                                   else "MISS")
            lines.append(f"{case.row:10} {case.case:12} {fmt_time(lib_t):>10} "
                         f"{fmt_time(lim_t):>10} {ratio:6.2f}x {goal:>6} {verdict:4} "
                         f"{cpu_ratio:5.2f}x  {peers:42} {rss_text:>16}")
        lines.append("ratio: library / limit on the row's basis; CPU x: the same for CPU time "
                     "(user + system, whole process); lib RSS: the library process's peak")
        return "\n".join(lines)

    def program_table(self) -> str:
        """The vellum program beside the library driver (whole processes, the same job), and the
        driver with a progress hook beside the driver without (on the row's basis)."""
        lines = [f"{'row':10} {'case':12} {'':14} {'library':>10} {'compared':>10} {'ratio':>7} "
                 f"{'goal':>6}"]
        lines.append("-" * len(lines[0]))
        for case in self.cases:
            by_role = {c.role: c for c in case.contenders}
            lib = by_role["library"]
            key = (lambda s: s.work) if case.basis == "work" else (lambda s: s.wall)
            for role, label, basis, goal in (("program", "vellum", lambda s: s.wall, 1.10),
                                             ("hooked", "progress hook", key, 1.02)):
                other = by_role.get(role)
                if other is None:
                    continue
                lib_t, other_t = median(lib.samples, basis), median(other.samples, basis)
                ratio = other_t / lib_t
                lines.append(f"{case.row:10} {case.case:12} {label:14} {fmt_time(lib_t):>10} "
                             f"{fmt_time(other_t):>10} {ratio:6.2f}x {goal:5.2f}x "
                             + ("ok" if ratio <= goal else "MISS"))
        lines.append("vellum: whole processes of the program and of the library driver; progress "
                     "hook: the driver with a hook set against without, on the row's basis")
        return "\n".join(lines)

    def details(self) -> str:
        lines = ["", "details: medians of the work time (when the program measures it), the "
                 "whole process, its CPU time; peak RSS (VmHWM for our programs, else maxrss)"]
        for case in self.cases:
            lines.append(f"{case.row} {case.case}  ({case.note}; {len(case.contenders[0].samples)}"
                         f" rounds, basis: {case.basis})")
            for c in case.contenders:
                work = median(c.samples, lambda s: s.work) if c.samples[0].work is not None \
                    else None
                rss = max((s.hwm_kb if s.hwm_kb is not None else s.maxrss_kb) for s in c.samples)
                spread = sorted((s.work if work else s.wall) for s in c.samples)
                lines.append(
                    f"  {c.name:13} work {fmt_time(work) if work else '-':>9}  "
                    f"process {fmt_time(median(c.samples, lambda s: s.wall)):>9}  "
                    f"CPU {fmt_time(median(c.samples, lambda s: s.cpu)):>9}  "
                    f"RSS {rss / 1024:6.1f} MiB  range {fmt_time(spread[0])} .. "
                    f"{fmt_time(spread[-1])}")
        return "\n".join(lines)


def stuff(message: bytes) -> bytes:
    """The POP3 / SMTP wire form: dots doubled at line starts, then the "." line."""
    lines = message.split(b"\r\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return b"".join((b"." + l if l.startswith(b".") else l) + b"\r\n" for l in lines) + b".\r\n"


def smtp_items(session: bytes) -> list:
    """What a client said in an SMTP session: ("command", text) with the spelling made plain
    (upper-case verb, no blank after the colon or at the end, EHLO as HELO) and ("data", the
    bytes after DATA up to and with the end-of-data mark)."""
    items = []
    pos = 0
    while pos < len(session):
        end = session.find(b"\r\n", pos)
        if end < 0:
            items.append(("rest", session[pos:]))
            break
        line = session[pos:end].decode("latin-1").strip()
        verb, _, rest = line.partition(" ")
        verb = verb.upper()
        if verb in ("MAIL", "RCPT"):
            head, colon, address = rest.partition(":")
            rest = head.strip().upper() + colon + address.strip()
        verb = "HELO" if verb == "EHLO" else verb
        items.append(("command", verb + (" " + rest if rest else "")))
        pos = end + 2
        if verb == "DATA":
            # The two bytes before the data are the command's own CR LF: an empty mail is found.
            mark = session.find(b"\r\n.\r\n", pos - 2)
            if mark < 0:
                items.append(("rest", session[pos:]))
                break
            items.append(("data", session[pos:mark + 5] if mark >= pos else session[pos:pos + 3]))
            pos = mark + 5
    return items


def check_attachment(session: bytes, want: str) -> None:
    """One mail whose Base64 part decodes to the attachment (Base64 lines need no unstuffing)."""
    m = re.search(rb"content-transfer-encoding: *base64\r\n(?:[^\r\n]+\r\n)*\r\n", session,
                  re.IGNORECASE)
    if not m:
        raise CheckFailed("no Base64 part")
    end = session.index(b"\r\n--", m.end())
    if hashlib.sha256(binascii.a2b_base64(session[m.end():end])).hexdigest() != want:
        raise CheckFailed("the attachment differs")


def fnv1a(data: bytes) -> int:
    """FNV-1a, 64 bits, as reader_out.h hashes what a reading program read."""
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def file_sha256(path: str) -> str:
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(4 * MiB):
            h.update(chunk)
    return h.hexdigest()


def median(samples: list, key) -> float:
    return statistics.median(key(s) for s in samples)


def fmt_time(seconds: float) -> str:
    if seconds >= 1:
        return f"{seconds:.3f} s"
    if seconds >= 1e-3:
        return f"{seconds * 1e3:.2f} ms"
    return f"{seconds * 1e6:.0f} us"


def label_size(mib: int) -> str:
    return f"{mib // 1024} GiB" if mib % 1024 == 0 else f"{mib} MiB"


def main() -> None:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--bin", required=True, help="folder of the compiled benchmark programs")
    p.add_argument("--work", required=True, help="scratch folder (a memory file system if it fits)")
    p.add_argument("--rounds", type=int, default=9)
    p.add_argument("--rows", default=",".join(ROWS))
    p.add_argument("--sizes", default="1,100,1024", help="RETR message sizes in MiB")
    p.add_argument("--no-pin", dest="pin", action="store_false",
                   help="leave clients and servers to the scheduler")
    args = p.parse_args()
    args.rows = [r for r in args.rows.split(",") if r]
    args.sizes = [int(s) for s in args.sizes.split(",") if s]
    unknown = set(args.rows) - set(ROWS)
    if unknown:
        raise SystemExit(f"unknown rows: {', '.join(sorted(unknown))} (rows: {', '.join(ROWS)})")
    bench = Bench(args)
    started = time.monotonic()
    # Other work on the machine shows in the rounds' spread; say how busy it was.
    load = os.getloadavg()[0]
    try:
        for row in ROWS:
            if row in args.rows:
                print(f"{row}:", file=sys.stderr, flush=True)
                getattr(bench, f"row_{row}")()
    finally:
        bench.stop_all()
    print(f"\n{bench.table()}\n\n{bench.program_table()}\n{bench.details()}\n\nwhole run: {time.monotonic() - started:.0f} s,"
          f" load average {load:.1f} at the start, {os.getloadavg()[0]:.1f} at the end, "
          f"{len(os.sched_getaffinity(0))} CPUs"
          + ("" if args.pin else ", not pinned"))


if __name__ == "__main__":
    main()
