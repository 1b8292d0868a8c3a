#!/usr/bin/python3
"""SMTP submission server for the tests, built on aiosmtpd.

Two listeners on 127.0.0.1: a submission port that requires STARTTLS before
AUTH, and an implicit-TLS port. AUTH PLAIN, LOGIN and XOAUTH2 are checked by
Dovecot's auth socket, so the users are Dovecot's; accepted mail is delivered
through Dovecot's LMTP socket into the recipient's INBOX (recipient
"bob@example.test" is mailbox user "bob"). As a receiving MTA does, it
stamps each message with its Received field and, above it, the
Authentication-Results of its checks (it checks nothing: the verdict is
fixed), after removing any such field that claims its authserv-id.

With --strict-port a third listener (STARTTLS required, as the first) acts
as a submission server with its limits turned on, and records what it was
given instead of delivering it: SIZE announced (--strict-size-limit) and
552 above it, "452 4.5.3" for recipients past --strict-rcpt-limit in one
transaction, no SMTPUTF8, and answers chosen by the recipient's local part:
  defer<N>-...  450 4.2.1 the first N times the address is given
  full<N>-...   452 4.2.2 the first N times
  reject-...    550 5.1.1
  drop-rcpt-... the connection is dropped at that RCPT
  drop-dot-...  the message is taken, then the connection is dropped
                before the reply to the final dot
Each accepted message is a JSON line in --strict-log ({"message_id",
"rcpts", "helo", "size", "header_b64": the header block's bytes}), and so
is each QUIT ({"quit": true, "helo",
"after_data", "message_ids"}).

usage: smtp_server.py --cert PEM --key PEM --auth-socket PATH --lmtp-socket PATH
                      --port N --tls-port N [--strict-port N --strict-log PATH
                      --strict-rcpt-limit N --strict-size-limit N]
"""
import argparse
import asyncio
import base64
import email.utils
import itertools
import json
import os
import re
import secrets
import signal
import smtplib
import socket
import ssl

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class DovecotAuth:
    """A client of Dovecot's auth-client protocol (one connection per check)."""

    _ids = itertools.count(1)

    def __init__(self, path):
        self.path = path

    def check(self, mech, initial):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.settimeout(10)
        try:
            sock.connect(self.path)
            f = sock.makefile("rwb", buffering=0)
            f.write(b"VERSION\t1\t2\nCPID\t%d\n" % os.getpid())
            while True:
                line = f.readline()
                if not line or line.startswith(b"DONE"):
                    break
            rid = next(self._ids)
            resp = base64.b64encode(initial).decode()
            f.write(f"AUTH\t{rid}\t{mech}\tservice=smtp\tsecured\tno-penalty\tresp={resp}\n".encode())
            while True:
                line = f.readline().rstrip(b"\n")
                if not line:
                    return False
                parts = line.split(b"\t")
                if parts[0] == b"OK":
                    return True
                if parts[0] == b"FAIL":
                    return False
                if parts[0] == b"CONT":
                    # A challenge (XOAUTH2 error report): answer empty, expect FAIL.
                    f.write(f"CONT\t{rid}\t\n".encode())
                    continue
        except OSError:
            return False
        finally:
            sock.close()


# The authserv-id of this server's Authentication-Results, and its verdict.
RECEIVER_ID = "mail.example.test"
VERDICT = b"dkim=none; spf=none; dmarc=fail"


def claims_receiver(field):
    """True for an Authentication-Results field whose authserv-id is ours."""
    name, _, value = field.partition(b":")
    if name.strip().lower() != b"authentication-results":
        return False
    head = re.sub(rb"\([^)]*\)", b" ", value.split(b";", 1)[0]).split()
    return bool(head) and head[0].strip(b'"').lower() == RECEIVER_ID.encode()


def stamp(data, helo, peer, protocol):
    """The message as this server passes it on: its results above its Received
    field (RFC 8601 section 5, RFC 5321 section 4.4) in front of the header."""
    nl = b"\r\n" if b"\r\n" in data[:4096] else b"\n"
    end = data.find(nl + nl)
    head, body = (data, b"") if end < 0 else (data[:end + len(nl)], data[end + len(nl):])
    fields = []
    for line in head.splitlines(keepends=True):
        if line[:1] in (b" ", b"\t") and fields:
            fields[-1] += line
        else:
            fields.append(line)
    kept = b"".join(f for f in fields if not claims_receiver(f))
    received = (b"Received: from %s ([%s])" % (helo.encode(), peer.encode()) + nl +
                b"\tby localhost (LarkPost test submission) with %s id %s;" % (protocol.encode(), secrets.token_hex(6).encode()) +
                nl + b"\t" + email.utils.formatdate().encode() + nl)
    results = b"Authentication-Results: %s; %s" % (RECEIVER_ID.encode(), VERDICT) + nl
    return results + received + kept + body


class Handler:
    def __init__(self, auth, lmtp_path):
        self.auth = auth
        self.lmtp_path = lmtp_path

    async def handle_DATA(self, server, session, envelope):
        rcpts = [r.split("@", 1)[0] for r in envelope.rcpt_tos]
        data = envelope.original_content or envelope.content
        if isinstance(data, str):
            data = data.encode("utf-8", "surrogateescape")
        tls = server.transport is not None and server.transport.get_extra_info("ssl_object") is not None
        protocol = "ESMTP" + ("S" if tls else "") + ("A" if session.authenticated else "")
        data = stamp(data, session.host_name or "unknown", str(session.peer[0]) if session.peer else "", protocol)

        def deliver():
            # One transaction per recipient: LMTP answers DATA once per
            # recipient, which smtplib reads only for a single one.
            refused = {}
            with smtplib.LMTP(self.lmtp_path) as lmtp:
                for r in rcpts:
                    try:
                        lmtp.sendmail(envelope.mail_from, [r], data)
                    except smtplib.SMTPRecipientsRefused as exc:
                        refused.update(exc.recipients)
                    except smtplib.SMTPDataError as exc:
                        refused[r] = (exc.smtp_code, exc.smtp_error)
            if refused and len(refused) == len(rcpts):
                raise smtplib.SMTPRecipientsRefused(refused)
            return refused

        try:
            refused = await asyncio.get_running_loop().run_in_executor(None, deliver)
        except smtplib.SMTPRecipientsRefused:
            return "550 5.1.1 recipients refused"
        except (smtplib.SMTPException, OSError) as exc:
            return f"451 4.3.0 delivery failed: {exc}"
        if refused:
            return "451 4.3.0 some recipients refused"
        return "250 2.0.0 OK delivered"

    async def auth_XOAUTH2(self, server, args):
        if len(args) > 1:
            blob = args[1].encode()
        else:
            blob = await server.challenge_auth("", encode_to_b64=False)
            if not isinstance(blob, bytes):
                return AuthResult(success=False, handled=True)
        try:
            raw = base64.b64decode(blob, validate=True)
        except ValueError:
            return AuthResult(success=False)
        user = raw.split(b"\x01", 1)[0].removeprefix(b"user=").decode("utf-8", "replace")
        ok = await asyncio.get_running_loop().run_in_executor(None, self.auth.check, "XOAUTH2", raw)
        if ok:
            return AuthResult(success=True, auth_data=user)
        # Report the refusal as the providers do: a challenge with a JSON error.
        err = b'{"status":"401","schemes":"bearer","scope":"https://mail.example.test/"}'
        await server.challenge_auth(base64.b64encode(err).decode(), encode_to_b64=False)
        return AuthResult(success=False)


class StrictHandler:
    """The submission server with its limits on: records, never delivers."""

    def __init__(self, log_path, rcpt_limit):
        self.log_path = log_path
        self.rcpt_limit = rcpt_limit
        self.seen = {}  # address -> times given

    def record(self, entry):
        with open(self.log_path, "a") as f:
            f.write(json.dumps(entry) + "\n")

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        local = address.split("@", 1)[0].lower()
        times = self.seen.get(address.lower(), 0)
        self.seen[address.lower()] = times + 1
        if local.startswith("drop-rcpt-"):
            server.transport.abort()
            return "421 4.4.2 dropped"
        if self.rcpt_limit and len(envelope.rcpt_tos) >= self.rcpt_limit:
            return "452 4.5.3 Too many recipients"
        m = re.match(r"(defer|full)(\d+)-", local)
        if m and times < int(m.group(2)):
            if m.group(1) == "defer":
                return "450 4.2.1 Mailbox busy, try again later"
            return "452 4.2.2 Mailbox full"
        if local.startswith("reject-"):
            return "550 5.1.1 No such user"
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return "250 2.1.5 OK"

    async def handle_DATA(self, server, session, envelope):
        data = envelope.original_content or envelope.content
        if isinstance(data, str):
            data = data.encode("utf-8", "surrogateescape")
        mid = ""
        for line in data.split(b"\r\n\r\n", 1)[0].split(b"\r\n"):
            if line.lower().startswith(b"message-id:"):
                mid = line.split(b":", 1)[1].strip().decode("utf-8", "replace")
        self.record({"message_id": mid, "rcpts": list(envelope.rcpt_tos), "helo": session.host_name or "",
                     "size": len(data),
                     "header_b64": base64.b64encode(data.split(b"\r\n\r\n", 1)[0]).decode("ascii")})
        session.after_data = True
        session.message_ids = getattr(session, "message_ids", []) + [mid]
        if any(r.split("@", 1)[0].lower().startswith("drop-dot-") for r in envelope.rcpt_tos):
            server.transport.abort()
            return "421 4.4.2 dropped"
        return "250 2.0.0 OK queued"

    async def handle_QUIT(self, server, session, envelope):
        self.record({"quit": True, "helo": session.host_name or "",
                     "after_data": bool(getattr(session, "after_data", False)),
                     "message_ids": getattr(session, "message_ids", [])})
        return "221 2.0.0 Bye"


def make_authenticator(auth):
    def authenticator(server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        initial = b"\0" + auth_data.login + b"\0" + auth_data.password
        ok = auth.check("PLAIN", initial)
        return AuthResult(success=ok, handled=False)

    return authenticator


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--auth-socket", required=True)
    ap.add_argument("--lmtp-socket", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--tls-port", type=int, required=True)
    ap.add_argument("--ready-file", required=True)
    ap.add_argument("--strict-port", type=int, default=0)
    ap.add_argument("--strict-log", default="")
    ap.add_argument("--strict-rcpt-limit", type=int, default=2)
    ap.add_argument("--strict-size-limit", type=int, default=20000)
    a = ap.parse_args()

    tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls.load_cert_chain(a.cert, a.key)
    auth = DovecotAuth(a.auth_socket)
    handler = Handler(auth, a.lmtp_socket)
    authenticator = make_authenticator(auth)

    def factory(**kw):
        return lambda: SMTP(handler, hostname="localhost", ident="LarkPost test submission",
                            authenticator=authenticator, auth_required=True,
                            auth_exclude_mechanism=["CRAM-MD5"], **kw)

    loop = asyncio.get_running_loop()
    plain = await loop.create_server(
        factory(tls_context=tls, require_starttls=True, auth_require_tls=True),
        host="127.0.0.1", port=a.port)
    implicit = await loop.create_server(
        factory(auth_require_tls=False), host="127.0.0.1", port=a.tls_port, ssl=tls)
    strict = None
    if a.strict_port:
        strict_handler = StrictHandler(a.strict_log, a.strict_rcpt_limit)
        strict = await loop.create_server(
            lambda: SMTP(strict_handler, hostname="localhost", ident="LarkPost test submission (strict)",
                         authenticator=authenticator, auth_required=True, auth_exclude_mechanism=["CRAM-MD5"],
                         tls_context=tls, require_starttls=True, auth_require_tls=True,
                         data_size_limit=a.strict_size_limit, enable_SMTPUTF8=False),
            host="127.0.0.1", port=a.strict_port)

    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    with open(a.ready_file, "w") as f:
        f.write("ready\n")
    await stop.wait()
    plain.close()
    implicit.close()
    if strict is not None:
        strict.close()


if __name__ == "__main__":
    asyncio.run(main())
