#!/usr/bin/python3
"""A real SMTP server for the alerts tests: Debian's aiosmtpd on a loopback
port, saving each message it accepts as N.eml (the envelope in N.json) in a
folder. Run with Debian's /usr/bin/python3. Prints the port when it listens.

    smtp_receiver.py FOLDER [--auth USER:PASSWORD] [--port PORT]
"""

import argparse
import asyncio
import json
import os
import socket
import time

from aiosmtpd.controller import Controller


class Keep:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, "%03d" % self.count)
        with open(base + ".tmp", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        with open(base + ".json", "w") as f:
            json.dump({"from": envelope.mail_from, "to": envelope.rcpt_tos,
                       "login": getattr(session, "login_data", None) and session.login_data.decode()}, f)
        os.rename(base + ".tmp", base + ".eml")
        return "250 Message accepted for delivery"


def authenticator(expected):
    from aiosmtpd.smtp import AuthResult

    def check(server, session, envelope, mechanism, auth_data):
        ok = (auth_data.login.decode(), auth_data.password.decode()) == tuple(expected.split(":", 1))
        return AuthResult(success=ok)
    return check


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--auth")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    folder = args.folder
    kwargs = {}
    if args.auth:
        kwargs = {"authenticator": authenticator(args.auth), "auth_require_tls": False}
    port = args.port
    if port == 0:
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
    controller = Controller(Keep(folder), hostname="127.0.0.1", port=port, **kwargs)
    controller.start()
    print(port, flush=True)
    try:
        while True:
            time.sleep(3600)
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
