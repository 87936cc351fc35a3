"""A stand-in for a public model host, for the download tests and the benchmark.

Prints its port on the first line of standard output, then serves until killed:
  /file?size=N[&piece=P][&framing=length|chunked|close][&stall_at=B][&cut_at=C]
       [&head_delay_ms=D][&announce=L...]
      N body bytes (byte i is i % 256) sent in pieces of P bytes; framed by Content-Length,
      chunked, or by closing the connection; after B bytes it stops sending until the client
      goes away; after C bytes it closes the connection; the head is sent D ms after the
      request arrived. Each announce gives one Content-Length header of that text in place of
      the true one (beside Transfer-Encoding when chunked); the connection closes after the
      body.
  /status/CODE          an answer with that status and a short body
  /redirect/K?to=URL    a chain of K redirects (302), then one to URL
Each request's path is appended to the file named by --log.
"""

import argparse
import select
import sys
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PATTERN = bytes(range(256)) * (4096 + 1)  # 1 MiB + 256, so any offset has a full MiB after it
MIB = 1 << 20


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.server.log_path:
            with open(self.server.log_path, "a") as log:
                log.write(self.path + "\n")
        url = urllib.parse.urlsplit(self.path)
        lists = urllib.parse.parse_qs(url.query)
        query = {k: v[0] for k, v in lists.items()}
        query["announce"] = lists.get("announce")
        parts = url.path.strip("/").split("/")
        if parts[0] == "file":
            self.send_file(query)
        elif parts[0] == "status":
            self.send_status(int(parts[1]))
        elif parts[0] == "redirect":
            self.send_redirect(int(parts[1]), query["to"])
        else:
            self.send_status(404)

    def send_status(self, code):
        body = b"status %d\n" % code
        self.send_response(code)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_redirect(self, left, target):
        if left > 0:
            target = "/redirect/%d?%s" % (left - 1, urllib.parse.urlencode({"to": target}))
        self.send_response(302)
        self.send_header("Location", target)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def send_file(self, query):
        size = int(query.get("size", 0))
        piece = int(query.get("piece", MIB))
        framing = query.get("framing", "length")
        stall_at = int(query["stall_at"]) if "stall_at" in query else None
        cut_at = int(query["cut_at"]) if "cut_at" in query else None
        announce = query["announce"]
        time.sleep(int(query.get("head_delay_ms", 0)) / 1000)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        for length in announce or []:
            self.send_header("Content-Length", length)
        if announce:
            self.close_connection = True
        if framing == "length":
            if not announce:
                self.send_header("Content-Length", str(size))
        elif framing == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.flush()
        sent = 0
        while sent < size:
            if stall_at is not None and sent >= stall_at:
                self.stall()
                return
            count = min(piece, size - sent, MIB)
            if stall_at is not None:
                count = min(count, stall_at - sent)
            if cut_at is not None:
                if sent >= cut_at:
                    self.close_connection = True
                    return
                count = min(count, cut_at - sent)
            offset = sent % 256
            data = memoryview(PATTERN)[offset : offset + count]
            if framing == "chunked":
                self.wfile.write(b"%x\r\n" % count + data + b"\r\n")
            else:
                self.wfile.write(data)
            self.wfile.flush()
            sent += count
        if framing == "chunked":
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()

    def stall(self):
        # Silent until the client gives up and closes its end.
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            readable, _, _ = select.select([self.connection], [], [], 0.1)
            if readable and not self.connection.recv(1024):
                break
        self.close_connection = True


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that went away mid-body is part of the tests


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", default="")
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.log_path = args.log
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
