#!/usr/bin/env python3
"""Serves the files of a folder over HTTP on the loopback address, answering
HEAD and ranged GET requests as object stores do (HTTP/1.1, kept alive), so
that remote inputs can be tried and measured without a cloud account.

    serve_ranges.py DIR [--tls CERT KEY]

Prints the plain port (and, with --tls, the TLS port after it) on one line
of standard output once the server listens, then serves until killed.
A GET without a Range header gets the whole file.
"""
import argparse
import http.server
import os
import ssl
import sys
import threading


def handler_for(root):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def target(self):
            path = os.path.realpath(os.path.join(root, self.path.split("?")[0].lstrip("/")))
            if os.path.commonpath([root, path]) != root or not os.path.isfile(path):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return None
            return path

        def do_HEAD(self):
            path = self.target()
            if path:
                self.send_response(200)
                self.send_header("Content-Length", str(os.path.getsize(path)))
                self.end_headers()

        def do_GET(self):
            path = self.target()
            if not path:
                return
            size = os.path.getsize(path)
            first, last, status = 0, size - 1, 200
            if "Range" in self.headers:
                lo, _, hi = self.headers["Range"].split("=", 1)[1].partition("-")
                first, last, status = int(lo), min(int(hi) if hi else size - 1, size - 1), 206
            with open(path, "rb") as f:
                f.seek(first)
                body = f.read(max(0, last - first + 1))
            self.send_response(status)
            if status == 206:
                self.send_header("Content-Range", "bytes %d-%d/%d" % (first, last, size))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    return Handler


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("dir")
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = ap.parse_args()
    handler = handler_for(os.path.realpath(args.dir))
    servers = [http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)]
    if args.tls:
        tls = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(*args.tls)
        tls.socket = ctx.wrap_socket(tls.socket, server_side=True)
        servers.append(tls)
    print(" ".join(str(s.server_address[1]) for s in servers), flush=True)
    for s in servers[1:]:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    servers[0].serve_forever()


if __name__ == "__main__":
    sys.exit(main())
