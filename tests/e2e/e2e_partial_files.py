"""Partial files of downloads in the real window: a model download from a local host that sends a
few bytes and then goes quiet, cut short by closing the window, and then by killing the program.
Nothing of either is left once the program has ended or started again; a partial file that a
live writer holds (here: this script) is never taken.

usage: e2e_partial_files.py <ombrevia binary> <screenshot folder>
"""

import fcntl
import os
import re
import select
import signal
import sys
import threading
import time

sys.dont_write_bytecode = True  # keep the source folder clean

import harness  # noqa: E402

MIB = 1 << 20
ANNOUNCED_BYTES = 100 * MIB
SENT_BYTES = 2 * MIB
PARTIAL = re.compile(r"^\..+\.[0-9a-f]{16}\.part$")
APP_DATA = ("com.tarvel.ombrevia",)


class QuietHost(harness.LocalServer):
    """Announces a 100 MiB model, sends 2 MiB of it and then nothing, until the client goes or
    the server is closed."""

    def __init__(self):
        self.closing = threading.Event()
        host = self

        class Handler(harness.QuietHandler):
            def do_GET(self):
                self.send_head("application/octet-stream", ANNOUNCED_BYTES)
                try:
                    self.wfile.write(bytes(SENT_BYTES))
                    self.wfile.flush()
                    while not host.closing.is_set():
                        readable, _, _ = select.select([self.connection], [], [], 0.1)
                        if readable and not self.connection.recv(1024):
                            break
                except OSError:
                    pass
                self.close_connection = True

        super().__init__(Handler)

    def close(self):
        self.closing.set()
        super().close()


def partials(folder):
    """(name, size) of each partial file in the folder."""
    found = []
    if os.path.isdir(folder):
        for name in sorted(os.listdir(folder)):
            if PARTIAL.match(name):
                try:
                    found.append((name, os.path.getsize(os.path.join(folder, name))))
                except OSError:
                    pass
    return found


def app_pids(binary, home):
    """The processes of the application binary that run with this home."""
    wanted = os.path.realpath(binary)
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{entry}/exe") != wanted:
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                if f"HOME={home}".encode() in f.read().split(b"\0"):
                    pids.append(int(entry))
        except OSError:
            continue
    return pids


def gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[-1].startswith("Z")  # a zombie runs nothing any more
    except OSError:
        return True


def invoke(session, command, args):
    return session.execute_async(harness.INVOKE, command, args)


def start_stalled_download(session, root, url, checks, what):
    """The engine root named, then the page's model download started and not awaited; answers
    the partial file once the bytes the host sent are in it."""
    checkpoints = os.path.join(root, "ComfyUI", "models", "checkpoints")
    checks.expect(f"{what}: the root is set", invoke(session, "update_comfyui_path", {"path": root}),
                  {"ok": None})
    session.execute("window.ombrevia.invoke('download_model', arguments[0]).catch(() => {});"
                    " return true;",
                    {"modelId": 41, "url": url, "fileName": "quiet.safetensors", "subFolder": None})
    found = harness.poll(lambda: partials(checkpoints), lambda p: any(s == SENT_BYTES for _, s in p),
                         60)
    checks.expect(f"{what}: a partial file holds the bytes sent",
                  [s for _, s in found if s == SENT_BYTES], [SENT_BYTES])
    return [os.path.join(checkpoints, n) for n, s in found if s == SENT_BYTES][:1]


def wait_gone(pids, deadline_s=60):
    return harness.poll(lambda: [p for p in pids if not gone(p)], lambda left: not left, deadline_s)


def run(binary, screenshots, display, home, checks):
    env = harness.app_environment(display, home)
    root = os.path.join(home, "engine-root")
    checkpoints = os.path.join(root, "ComfyUI", "models", "checkpoints")
    data = os.path.join(env["XDG_DATA_HOME"], *APP_DATA)
    with harness.web_driver(env, os.path.join(home, "webdriver.log")) as driver_url, \
            QuietHost() as host:
        url = f"{host.base}/quiet.safetensors"

        # 1. The window closed in the middle of the download.
        with harness.app_session(driver_url, binary, checks, loads="first run loads") as session:
            start_stalled_download(session, root, url, checks, "window close")
            pids = app_pids(binary, home)
            checks.expect("the application process is found", len(pids), 1)
            harness.screenshot(session, screenshots, "partial-files-downloading.png")
        checks.expect("the application ended after the window closed", wait_gone(pids), [])
        checks.expect("no partial file is left after the window closed", partials(checkpoints), [])

        # 2. The program killed in the middle of the download: its partial file stays for now.
        with harness.app_session(driver_url, binary, checks, loads="second run loads") as session:
            left = start_stalled_download(session, root, url, checks, "kill")
            pids = app_pids(binary, home)
            for pid in pids:
                os.kill(pid, signal.SIGKILL)
            checks.expect("the killed application ended", wait_gone(pids), [])
        checks.expect("the killed run left its partial file", [os.path.exists(p) for p in left],
                      [True])

        # What else a killed run leaves: a history save's partial file in the application data
        # folder; and one that a live writer holds (this script, by its lock).
        os.makedirs(data, exist_ok=True)
        history_partial = os.path.join(data, ".history.json.0123456789abcdef.part")
        with open(history_partial, "w") as f:
            f.write("[")
        held_path = os.path.join(checkpoints, ".held.safetensors.fedcba9876543210.part")
        with open(held_path, "w") as held:
            fcntl.flock(held, fcntl.LOCK_EX)

            # 3. The next start: the application data at once, the root's folders when named.
            with harness.app_session(driver_url, binary, checks, loads="third run loads") as session:
                pids = app_pids(binary, home)
                checks.expect("the history partial is gone at start", os.path.exists(history_partial),
                              False)
                checks.expect("the killed download's partial waits for its root",
                              [os.path.exists(p) for p in left], [True])
                checks.expect("the root is set", invoke(session, "update_comfyui_path", {"path": root}),
                              {"ok": None})
                checks.expect("the killed download's partial is gone once the root is known",
                              [os.path.exists(p) for p in left], [False])
                checks.expect("the partial file a live writer holds stays",
                              os.path.exists(held_path), True)
            checks.expect("the third run ended", wait_gone(pids), [])
            checks.expect("a held partial file outlives the program's end too",
                          os.path.exists(held_path), True)
        os.remove(held_path)
        checks.expect("nothing else is left in the checkpoints folder", os.listdir(checkpoints), [])


if __name__ == "__main__":
    sys.exit(harness.main(run, free_port=False))
