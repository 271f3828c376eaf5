#!/usr/bin/python3
"""The web server the mail-run tests talk to: a BBS's QWK endpoint, on 127.0.0.1
at a free port.

  qwk_http_server.py ROOT QWKID USER PASSWORD [--tls CERT KEY] [--stall-after BYTES] [--keep]

Every request needs Basic authentication as USER:PASSWORD (else 401). GET answers
200 with ROOT/QWKID.qwk, or 204 when there is none. POST with a body stores it as
ROOT/QWKID.rep (answering 200); POST with "?received=N" confirms a download: it
appends N to ROOT/received.log and removes the packet when N is its size (not
with --keep, for benchmarks that fetch it again and again).
--stall-after sends that many bytes of the packet and then nothing more. Each
request is logged to ROOT/requests.log as "METHOD PATH". Prints "PORT <n>" once it
listens; runs until it is ended.
"""
import argparse
import base64
import os
import ssl
import sys
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

parser = argparse.ArgumentParser()
parser.add_argument("root")
parser.add_argument("qwkid")
parser.add_argument("user")
parser.add_argument("password")
parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
parser.add_argument("--stall-after", type=int, default=-1)
parser.add_argument("--keep", action="store_true")
args = parser.parse_args()
packet = os.path.join(args.root, args.qwkid + ".qwk")
expected = "Basic " + base64.b64encode(f"{args.user}:{args.password}".encode()).decode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in writes of their own: without this, a small
    # answer waits for the client's delayed acknowledgement.
    disable_nagle_algorithm = True

    def log_message(self, *a):
        pass

    def log(self):
        with open(os.path.join(self.server_root, "requests.log"), "a") as f:
            f.write(f"{self.command} {self.path}\n")

    server_root = args.root

    def answer(self, code, body=b"", reason=None):
        self.send_response(code, reason)
        if code != 204:
            self.send_header("Content-Length", str(len(body)))
        if code == 401:
            self.send_header("WWW-Authenticate", 'Basic realm="QWK"')
        self.end_headers()
        if body:
            self.wfile.write(body)

    def authorised(self):
        self.log()
        if self.headers.get("Authorization") != expected:
            self.answer(401, b"Unauthorized\n")
            return False
        return True

    def do_GET(self):
        if not self.authorised():
            return
        if not os.path.isfile(packet):
            self.answer(204)
            return
        with open(packet, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if args.stall_after >= 0:
            self.wfile.write(data[: args.stall_after])
            self.wfile.flush()
            time.sleep(3600)
        self.wfile.write(data)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        if not self.authorised():
            return
        query = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)
        if "received" in query:
            n = query["received"][0]
            with open(os.path.join(args.root, "received.log"), "a") as f:
                f.write(n + "\n")
            if not args.keep and os.path.isfile(packet) and str(os.path.getsize(packet)) == n:
                os.remove(packet)
            self.answer(200, b"OK\n")
            return
        with open(os.path.join(args.root, args.qwkid + ".rep"), "wb") as f:
            f.write(body)
        self.answer(200, b"OK\n")


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if args.tls:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.tls[0], args.tls[1])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("PORT", server.server_address[1], flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
sys.exit(0)
