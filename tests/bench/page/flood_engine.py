"""The test engine with a flood on request: installed as an engine root's ComfyUI/main.py, with
the test engine beside it as test_engine.py. A file flood-<name>.request appearing in its folder,
holding a line count N, makes it print N numbered lines on stdout at once, the last one ending in
"<name> done"; the request file is removed first. Everything else is the test engine's."""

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


def watch_requests(lock):
    while True:
        for entry in sorted(os.listdir(HERE)):
            if not (entry.startswith("flood-") and entry.endswith(".request")):
                continue
            path = os.path.join(HERE, entry)
            try:
                with open(path, encoding="utf-8") as request:
                    count = int(request.read().strip() or "0")
                os.remove(path)
            except (OSError, ValueError):
                continue
            name = entry[len("flood-"):-len(".request")]
            text = "".join(flood_line(name, i, count) + "\n" for i in range(count))
            with lock:
                sys.stdout.write(text)
                sys.stdout.flush()
        time.sleep(0.02)


if __name__ == "__main__":
    sys.path.insert(0, HERE)
    import test_engine

    # The engine's own lock, so that no line of its own lands inside the flood.
    threading.Thread(target=watch_requests, args=(test_engine._log_lock,), daemon=True).start()
    sys.exit(test_engine.main())
