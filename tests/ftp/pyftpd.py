#!/usr/bin/env python3
# A real FTP server for the tests: pyftpdlib on 127.0.0.1 at a free port, serving
# ROOT to the user "user" with the password "secret" (full rights). Prints the port
# on its first line, then serves until its standard input closes (so it never
# outlives the test that started it). With PYFTPD_RATE set (bytes per second),
# every data connection is held to that rate (to watch a transfer in progress).
# PYFTPD_HOST: the address to serve on ("::1" for IPv6). PYFTPD_TLS: a PEM file
# holding a key and its certificate: FTP over TLS (RFC 4217) is then required on
# the control and the data connections. PYFTPD_LOGINS: a file that gets a line
# for every login. PYFTPD_MAX_CONS: connections allowed at once from one address.
import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    root = sys.argv[1]
    authorizer = DummyAuthorizer()
    authorizer.add_user("user", "secret", root, perm="elradfmwMT")
    handler = FTPHandler
    tls = os.environ.get("PYFTPD_TLS", "")
    if tls:
        from pyftpdlib.handlers import TLS_FTPHandler
        handler = TLS_FTPHandler
        handler.certfile = tls
        handler.tls_control_required = True
        handler.tls_data_required = True
    handler.authorizer = authorizer
    handler.banner = "pyftpdlib ready"
    handler.auth_failed_timeout = 0.05
    logins = os.environ.get("PYFTPD_LOGINS", "")
    if logins:
        class Counting(handler):
            def on_login(self, username):
                with open(logins, "a") as f:
                    f.write(username + "\n")
        handler = Counting
    rate = int(os.environ.get("PYFTPD_RATE", "0"))
    if rate > 0:
        dtp = ThrottledDTPHandler
        dtp.read_limit = rate
        dtp.write_limit = rate
        handler.dtp_handler = dtp
    logging.basicConfig(level=logging.ERROR)
    server = FTPServer((os.environ.get("PYFTPD_HOST", "127.0.0.1"), 0), handler)
    server.max_cons_per_ip = int(os.environ.get("PYFTPD_MAX_CONS", "0"))
    print(server.socket.getsockname()[1], flush=True)

    def watch_stdin():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
