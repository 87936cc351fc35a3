#!/usr/bin/env python3
"""A scripted HTTP server on 127.0.0.1 for the generation client's tests.

    python3 engine_stand_in.py PORT CONFIG.json

Every request is answered from CONFIG.json, read again for each request:
    status         HTTP status (default 200)
    content_type   Content-Type header, left out when null (default application/json)
    body           body text (UTF-8), or body_hex for raw bytes
    echo           true: the body is {"method": ..., "path": <the request target as sent>,
                   "body": <the request's JSON body, null when it had none>}
    head_delay     seconds before the answer's head
    body_delay     seconds between head and body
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
        if config.get("echo"):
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
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()
        time.sleep(config.get("body_delay", 0))
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass

    do_GET = answer
    do_POST = answer


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


if __name__ == "__main__":
    server = Server(("127.0.0.1", int(sys.argv[1])), Handler)
    server.config_path = sys.argv[2]
    server.serve_forever()
