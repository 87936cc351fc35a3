#!/usr/bin/env python3
"""A scripted HTTP server on 127.0.0.1 for the generation client's tests.

    python3 engine_stand_in.py PORT CONFIG.json [HOST]

HOST is 127.0.0.1 unless given (127.0.0.2: "another host" on the same machine).

Every request is answered from CONFIG.json, read again for each request:
    status         HTTP status (default 200)
    content_type   Content-Type header, left out when null (default application/json)
    body           body text (UTF-8), or body_hex for raw bytes
    echo           true: the body is {"method": ..., "path": <the request target as sent>,
                   "body": <the request's JSON body, null when it had none>}
    head_delay     seconds before the answer's head
    body_delay     seconds between head and body
    nested         N: the body is N "[" and N "]", nested N levels deep
    stream         N: the body is N bytes of "[0,0,..." made while sent, with no Content-Length
                   (the connection's end ends it); never held whole
    declared_length  the Content-Length sent, whatever the body is
    redirect       a Location: requests whose path starts with redirect_from (default "/")
                   are answered 302 with it and an empty body
"""

import http.server
import json
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        received = self.rfile.read(length) if length else b""
        with open(self.server.config_path, encoding="utf-8") as f:
            config = json.load(f)
        location = config.get("redirect")
        if location is not None and self.path.startswith(config.get("redirect_from", "/")):
            self.send_response(302)
            self.send_header("Location", location)
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
            return
        if "stream" in config:
            return self.stream(config["stream"])
        if "nested" in config:
            body = b"[" * config["nested"] + b"]" * config["nested"]
        elif config.get("echo"):
            sent = json.loads(received) if received else None
            body = json.dumps({"method": self.command, "path": self.path, "body": sent}).encode()
        elif "body_hex" in config:
            body = bytes.fromhex(config["body_hex"])
        else:
            body = config.get("body", "{}").encode("utf-8")
        time.sleep(config.get("head_delay", 0))
        self.send_response(config.get("status", 200))
        content_type = config.get("content_type", "application/json")
        if content_type is not None:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(config.get("declared_length", len(body))))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()
        time.sleep(config.get("body_delay", 0))
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def stream(self, size):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Connection", "close")
        self.end_headers()
        chunk = b"0," * (1 << 15)
        try:
            self.wfile.write(b"[")
            sent = 1
            while sent < size:
                part = chunk[: size - sent]
                self.wfile.write(part)
                sent += len(part)
        except (BrokenPipeError, ConnectionResetError):
            pass
        self.close_connection = True

    do_GET = answer
    do_POST = answer


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


if __name__ == "__main__":
    host = sys.argv[3] if len(sys.argv) > 3 else "127.0.0.1"
    server = Server((host, int(sys.argv[1])), Handler)
    server.config_path = sys.argv[2]
    server.serve_forever()
