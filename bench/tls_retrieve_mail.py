#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Retrieving a 100 MB message over POP3S (TLS from the first byte) on loopback into a file: the
library's POP3_LOGINSECURE + POP3_RETRIEVEINTOFILE against curl (curl --cacert CA
pop3s://u:p@localhost:PORT/1 -o FILE), both served by the same POP3 server with TLS
(tls_retrieve_server.py), both trusting the same private CA (tests/servers/make-certs). Several
rounds, the two taking turns; prints the median wall time, throughput and peak resident memory
of each, and the ratio. Every output file is checked against the message bytes.

    bench/tls_retrieve_mail.py [rounds]     (BUILD=<build dir>, default build-bench; WORK=<scratch
                                             dir>; OUT=<folder of the file>, default /dev/shm)

Needs python3, cc, cmake, openssl, curl and GNU time (/usr/bin/time).
"""
import hashlib
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time
from email import policy
from email.message import EmailMessage

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 5
BUILD = os.environ.get("BUILD", os.path.join(ROOT, "build-bench"))
WORK = os.environ.get("WORK") or tempfile.mkdtemp(prefix="vellum-tls-retrieve-")
os.makedirs(WORK, exist_ok=True)


def build_driver() -> str:
    if not os.path.exists(os.path.join(BUILD, "libvellum16.so")):
        subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release",
                        "-DVELLUM_GUI=OFF", "-DVELLUM_TESTS=OFF"], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", BUILD, "-j", str(os.cpu_count() or 2), "--target",
                        "vellum16"], check=True, stdout=subprocess.DEVNULL)
    driver = os.path.join(WORK, "tls_retrieve_driver")
    subprocess.run(["cc", "-O2", "-I" + os.path.join(ROOT, "include"),
                    os.path.join(HERE, "tls_retrieve_driver.c"), "-L" + BUILD, "-lvellum16",
                    "-Wl,-rpath," + BUILD, "-o", driver], check=True)
    return driver


def make_message(path: str) -> str:
    """About 100 MB in CR LF form: a text part with dot lines, a 74 MB binary attachment."""
    random.seed(16)
    payload = random.randbytes(74 * 1024 * 1024)
    msg = EmailMessage()
    msg["From"] = "bench@example.org"
    msg["To"] = "reader@example.org"
    msg["Subject"] = "100 MB with an attachment"
    msg.set_content("The attachment follows.\n.\n..two dots\n.leading dot\n")
    msg.add_attachment(payload, maintype="application", subtype="octet-stream",
                       filename="payload.bin")
    data = msg.as_bytes(policy=policy.SMTP)
    with open(path, "wb") as f:
        f.write(data)
    return hashlib.sha256(data).hexdigest()


def digest(path: str) -> str:
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while chunk := f.read(1 << 20):
            h.update(chunk)
    return h.hexdigest()


def run(command: list, output: str, want: str) -> tuple:
    """One timed round: (wall seconds, CPU seconds, peak RSS in KB)."""
    if os.path.exists(output):
        os.unlink(output)
    report = os.path.join(WORK, "rss.txt")
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", "-o", report] + command,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if done.returncode != 0:
        raise SystemExit(f"{command[0]} failed: {done.stderr.decode(errors='replace')}")
    with open(report) as f:
        peak, user, system = f.read().split()[-3:]
    if digest(output) != want:
        raise SystemExit(f"{command[0]}: the file differs from the message")
    os.unlink(output)
    return seconds, float(user) + float(system), int(peak)


def main() -> None:
    driver = build_driver()
    certs = os.path.join(WORK, "certs")
    subprocess.run([os.path.join(ROOT, "tests", "servers", "make-certs"), certs], check=True)
    ca = os.path.join(certs, "ca.pem")
    message = os.path.join(WORK, "message.eml")
    want = make_message(message)
    size = os.path.getsize(message)
    print(f"message: {size} bytes (CR LF), {ROUNDS} rounds, POP3S")
    server = subprocess.Popen([sys.executable, os.path.join(HERE, "tls_retrieve_server.py"),
                               message, os.path.join(certs, "server.pem"),
                               os.path.join(certs, "server.key")],
                              stdout=subprocess.PIPE, text=True)
    try:
        port = int(server.stdout.readline())
        out_dir = os.environ.get("OUT") or ("/dev/shm" if os.path.isdir("/dev/shm") else WORK)
        output = os.path.join(out_dir, f"vellum-tls-retrieved-{os.getpid()}.eml")
        contenders = {
            "vellum16": [driver, str(port), ca, "1", output],
            "curl": ["curl", "-sS", "--cacert", ca, f"pop3s://u:p@localhost:{port}/1", "-o",
                     output],
        }
        results = {name: [] for name in contenders}
        for round_ in range(ROUNDS):
            names = list(contenders) if round_ % 2 == 0 else list(reversed(contenders))
            for name in names:
                results[name].append(run(contenders[name], output, want))
        for name, rounds in results.items():
            median = statistics.median(t for t, _, _ in rounds)
            cpu = statistics.median(c for _, c, _ in rounds)
            peak = max(m for _, _, m in rounds)
            times = " ".join(f"{t:.3f}" for t, _, _ in rounds)
            print(f"{name:10} median {median:7.3f} s  {size / median / 1e6:8.1f} MB/s  "
                  f"CPU {cpu:6.2f} s  peak RSS {peak:7d} KB   rounds: {times}")
        ours = statistics.median(t for t, _, _ in results["vellum16"])
        theirs = statistics.median(t for t, _, _ in results["curl"])
        print(f"throughput vellum16 / curl = {theirs / ours:.2f}")
    finally:
        server.terminate()
        server.wait()
        if not os.environ.get("KEEP"):
            subprocess.run(["rm", "-rf", WORK], check=False)


if __name__ == "__main__":
    main()
