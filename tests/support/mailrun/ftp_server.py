#!/usr/bin/python3
"""The FTP server the mail-run tests talk to, on 127.0.0.1 at a free port.

  ftp_server.py ROOT USER PASSWORD [--tls CERT KEY] [--stall-after BYTES]

One user, whose home is ROOT (write access). A file retrieved that is not there
is answered "550 No QWK packet created (no new messages)", as a BBS's server does
when it has no new mail. --tls requires explicit TLS (AUTH TLS) for the login and
the data. --stall-after sends that many bytes of a file retrieved and then
nothing more. Prints "PORT <n>" once it listens; runs until it is ended.
"""
import argparse
import logging
import os
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import ThreadedFTPServer

parser = argparse.ArgumentParser()
parser.add_argument("root")
parser.add_argument("user")
parser.add_argument("password")
parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
parser.add_argument("--stall-after", type=int, default=-1)
args = parser.parse_args()


class StallingFile:
    """A file that gives its first bytes and then hangs."""

    def __init__(self, f, limit):
        self.f, self.left = f, limit
        self.name, self.closed = f.name, False

    def read(self, n):
        if self.left <= 0:
            time.sleep(3600)
        data = self.f.read(min(n, self.left))
        self.left -= len(data)
        return data

    def close(self):
        self.closed = True
        self.f.close()


class Filesystem(AbstractedFS):
    def open(self, filename, mode):
        f = super().open(filename, mode)
        if "r" in mode and args.stall_after >= 0:
            return StallingFile(f, args.stall_after)
        return f


if args.tls:
    from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler as Base

    class DataChannel(TLS_DTPHandler):
        # A client that starts the data connection's TLS handshake before it
        # sends the transfer's command (as libcurl does) would find the
        # connection closed: the channel waits for the handshake instead.
        def readable(self):
            if self._ssl_accepting or self._ssl_want_read:
                return True
            return super().readable()
else:
    Base = FTPHandler


class Handler(Base):
    abstracted_fs = Filesystem
    use_sendfile = False

    def ftp_RETR(self, file):
        if not os.path.isfile(file):
            self.respond("550 No QWK packet created (no new messages)")
            return
        return super().ftp_RETR(file)


if args.tls:
    Handler.dtp_handler = DataChannel
    Handler.certfile = args.tls[0]
    Handler.keyfile = args.tls[1]
    Handler.tls_control_required = True
    Handler.tls_data_required = True

logging.basicConfig(level=logging.WARNING)
authorizer = DummyAuthorizer()
authorizer.add_user(args.user, args.password, args.root, perm="elradfmw")
Handler.authorizer = authorizer
Handler.passive_ports = None
Handler.auth_failed_timeout = 0.1  # a refused login answers at once, for the tests' speed
server = ThreadedFTPServer(("127.0.0.1", 0), Handler)
print("PORT", server.address[1], flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
sys.exit(0)
