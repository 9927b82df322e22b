#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Reads one stored mail message with Python's standard email package, an independent MIME
reader, and prints what it found as one JSON object:

  smtp_real_mail_reader.py MESSAGE OUTDIR

from, subject (unfolded), to / cc (addresses), has_bcc, content_type, defects (every part's),
decoded (the From display name, the subject and every attachment's file name as the current
email policy decodes them: encoded words and extended parameters),
body (the text part, decoded, as Latin-1), body_charset and body_encoding (that part's
charset parameter and transfer encoding) and parts: one entry per attachment with its
content_type, filename, transfer encoding and file (its decoded bytes, written to OUTDIR/part-N).
"""
import email
import email.policy
import email.utils
import json
import os
import re
import sys


def unfold(value):
    return re.sub(r"\r?\n(?=[ \t])", "", value or "")


def addresses(message, name):
    return [addr for _, addr in email.utils.getaddresses(message.get_all(name, []))]


def main():
    path, outdir = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.compat32)
    result = {
        "from": unfold(message.get("From")),
        "subject": unfold(message.get("Subject")),
        "to": addresses(message, "To"),
        "cc": addresses(message, "CC"),
        "has_bcc": message.get("Bcc") is not None,
        "content_type": message.get_content_type(),
        "defects": [],
        "body": None,
        "parts": [],
    }
    for part in message.walk():
        result["defects"] += [type(d).__name__ for d in part.defects]
    with open(path, "rb") as f:
        current = email.message_from_binary_file(f, policy=email.policy.default)
    # As UTF-8 bytes, one JSON character per byte like every other text here.
    def utf8(text):
        return text.encode("utf-8", "surrogateescape").decode("latin-1")
    result["decoded"] = {
        "from_name": utf8(current["From"].addresses[0].display_name if current["From"] else ""),
        "subject": utf8(str(current["Subject"] or "")),
        "filenames": [utf8(p.get_filename() or "") for p in current.iter_attachments()],
    }
    if message.is_multipart():
        leaves = [p for p in message.get_payload()]
    else:
        leaves = [message]
    for part in leaves:
        data = part.get_payload(decode=True) or b""
        filename = part.get_filename()
        if filename is None and part.get_content_type() == "text/plain" and result["body"] is None:
            result["body"] = data.decode("latin-1")
            result["body_charset"] = part.get_content_charset() or ""
            result["body_encoding"] = (part.get("Content-Transfer-Encoding") or "").lower()
            continue
        out = os.path.join(outdir, "part-%d" % len(result["parts"]))
        with open(out, "wb") as f:
            f.write(data)
        result["parts"].append({
            "content_type": part.get_content_type(),
            "filename": filename or "",
            "encoding": (part.get("Content-Transfer-Encoding") or "").lower(),
            "file": out,
        })
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()
