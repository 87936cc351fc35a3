"""The test engine with floods on request: installed as an engine root's ComfyUI/main.py, with
the test engine beside it as test_engine.py. A file appearing in its folder, holding a count N,
is removed and answered at once:
  flood-<name>.request    N numbered lines on stdout, the last one ending in "<name> done";
  wsflood-<name>.request  N "progress" messages (value 1..N, prompt_id <name>) on every open
                          WebSocket, written in one go so that the engine is not the bottleneck;
                          it waits for a socket first.
Everything else is the test engine's."""

import json
import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def flood_line(name, index, count):
    if index == count - 1:
        return "[flood] %s done" % name
    return "[flood] %s line %05d: model_management loaded partially 2048.0 MB, 37 modules offloaded" % (
        name, index)


def flood_stdout(lock, name, count):
    text = "".join(flood_line(name, i, count) + "\n" for i in range(count))
    with lock:
        sys.stdout.write(text)
        sys.stdout.flush()


def progress_frames(name, count):
    """The WebSocket frames of a run's progress, as the engine sends them during sampling."""
    frame = test_engine.WsConn.frame
    return b"".join(frame(0x1, json.dumps({"type": "progress", "data": {
        "value": i, "max": count, "prompt_id": name, "node": "3"}}).encode()) for i in range(1, count + 1))


def open_sockets(deadline_s=60):
    end = time.monotonic() + deadline_s
    conns = []
    while not conns and time.monotonic() < end:
        engine = test_engine.Handler.engine
        if engine:
            with engine.lock:
                conns = list(engine.sockets.values())
        if not conns:
            time.sleep(0.02)
    return conns


def flood_sockets(lock, name, count):
    frames = progress_frames(name, count)
    for conn in open_sockets():
        # The connection's own lock, so that no message of the engine's lands inside the flood.
        with conn._lock:
            if not conn.closed:
                conn._write(frames)


FLOODS = {"flood-": flood_stdout, "wsflood-": flood_sockets}


def watch_requests(lock):
    while True:
        for entry in sorted(os.listdir(HERE)):
            kind = next((k for k in FLOODS if entry.startswith(k)), None)
            if kind is None or not entry.endswith(".request"):
                continue
            path = os.path.join(HERE, entry)
            try:
                with open(path, encoding="utf-8") as request:
                    count = int(request.read().strip() or "0")
                os.remove(path)
            except (OSError, ValueError):
                continue
            FLOODS[kind](lock, entry[len(kind):-len(".request")], count)
        time.sleep(0.02)


if __name__ == "__main__":
    sys.path.insert(0, HERE)
    import test_engine

    # The engine's own lock, so that no line of its own lands inside the flood.
    threading.Thread(target=watch_requests, args=(test_engine._log_lock,), daemon=True).start()
    sys.exit(test_engine.main())
