# SPDX-License-Identifier: MIT
"""aiosmtpd with TLS and authentication, for the tests and the sandbox.

  python3 secure_smtpd.py PORT TLS_PORT CERT KEY MAILDIR

On 127.0.0.1:PORT STARTTLS is required before anything but EHLO, NOOP and QUIT; on TLS_PORT
TLS starts with the first byte. On both AUTH PLAIN and LOGIN (only over TLS) log in joe / secret,
and mail is taken only after AUTH. Messages are stored exactly as received by exact_maildir.
"""
import asyncio
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

from exact_maildir import ExactMaildir


def authenticator(server, session, envelope, mechanism, auth_data):
    good = (isinstance(auth_data, LoginPassword) and auth_data.login == b"joe"
            and auth_data.password == b"secret")
    return AuthResult(success=good, handled=False)


def main():
    port, tls_port, cert, key, maildir = sys.argv[1:6]
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    handler = ExactMaildir(maildir)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    def starttls():
        return SMTP(handler, hostname="localhost", tls_context=context, require_starttls=True,
                    authenticator=authenticator, auth_required=True,
                    auth_exclude_mechanism=["CRAM-MD5"], loop=loop)

    def implicit():
        # The link is TLS already: aiosmtpd's own check only knows STARTTLS.
        return SMTP(handler, hostname="localhost", authenticator=authenticator,
                    auth_required=True, auth_require_tls=False, loop=loop)

    loop.run_until_complete(loop.create_server(starttls, "127.0.0.1", int(port)))
    loop.run_until_complete(loop.create_server(implicit, "127.0.0.1", int(tls_port),
                                               ssl=context))
    print(f"listening on {port} (STARTTLS) and {tls_port} (TLS)", flush=True)
    loop.run_forever()


if __name__ == "__main__":
    main()
