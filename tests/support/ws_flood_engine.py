#!/usr/bin/env python3
"""A stand-in engine that floods its WebSocket: on 127.0.0.1:PORT it takes one connection on /ws
and sends it "progress" messages numbered from 1, at RATE a second for SECONDS, or as fast as the
socket takes them if less (a full send buffer holds the sender, as it holds a real engine's).
Then one {"type": "flood_done", "data": {"count", "seconds", "send_wait_seconds"}} message, and
the socket stays open until the peer closes it. Prints "listening" once the port is open.

usage: ws_flood_engine.py [--port 8188] [--rate 100000] [--seconds 60]"""

import argparse
import base64
import hashlib
import json
import socket
import struct
import sys
import time

WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
# Frames are written in runs of at most this many, so that the pace holds within a few
# milliseconds.
RUN = 2000


def frame(payload):
    n = len(payload)
    if n < 126:
        return struct.pack(">BB", 0x81, n) + payload
    if n < 65536:
        return struct.pack(">BBH", 0x81, 126, n) + payload
    return struct.pack(">BBQ", 0x81, 127, n) + payload


# Every progress frame is as long as the others (the number padded with blanks, which JSON
# allows), so that a run of them is one text formatting: the pace is then the socket's.
PROGRESS = '{"type": "progress", "data": {"value": %-10d, "max": 0, "prompt_id": "flood", "node": "3"}}'
PROGRESS_FRAME = (frame((PROGRESS % 0).encode()).decode("latin-1")[:2] + PROGRESS)


def progress_run(first, count):
    """The frames of messages first .. first + count - 1."""
    return ((PROGRESS_FRAME * count) % tuple(range(first, first + count))).encode("latin-1")


def handshake(conn):
    request = b""
    while b"\r\n\r\n" not in request:
        chunk = conn.recv(4096)
        if not chunk:
            return False
        request += chunk
    key = ""
    for line in request.decode("latin-1").split("\r\n"):
        name, _, value = line.partition(":")
        if name.strip().lower() == "sec-websocket-key":
            key = value.strip()
    accept = base64.b64encode(hashlib.sha1((key + WS_GUID).encode()).digest()).decode()
    conn.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Accept: %s\r\n\r\n" % accept).encode())
    return True


def flood(conn, rate, seconds):
    start = time.monotonic()
    sent = 0
    waited = 0.0
    while True:
        elapsed = time.monotonic() - start
        if elapsed >= seconds:
            break
        due = min(int(elapsed * rate), int(seconds * rate)) - sent
        if due <= 0:
            time.sleep(0.001)
            continue
        count = min(due, RUN)
        data = progress_run(sent + 1, count)
        before = time.monotonic()
        conn.sendall(data)
        waited += time.monotonic() - before
        sent += count
    elapsed = time.monotonic() - start
    done = {"type": "flood_done",
            "data": {"count": sent, "seconds": elapsed, "send_wait_seconds": waited}}
    conn.sendall(frame(json.dumps(done).encode()))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=8188)
    parser.add_argument("--rate", type=int, default=100000)
    parser.add_argument("--seconds", type=float, default=60)
    args = parser.parse_args()
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", args.port))
    server.listen(4)
    print("listening", flush=True)
    # A connection that closes before its handshake (a probe of the port) is not the relay's.
    while True:
        conn, _ = server.accept()
        if handshake(conn):
            break
        conn.close()
    flood(conn, args.rate, args.seconds)
    # Open until the peer goes: the relay would otherwise reconnect and find nothing.
    while conn.recv(65536):
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
