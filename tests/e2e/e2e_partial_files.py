"""Partial files of downloads in the real window: a model download from a local host that sends a
few bytes and then goes quiet, cut short by closing the window, and then by killing the program
(with a second download into a nested sub-folder and an extension install that downloads into
its private temporary folder). Nothing of any of them is left once the program has ended or
started again; a partial file or a private folder that a live owner holds (here: this script) is
never taken.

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
PRIVATE = re.compile(r"^ombrevia-[A-Za-z0-9]{6}$")
NESTED = ("a", "b")
# Only pinned extensions install; this one's repository is pointed at the quiet host.
QUIET_EXTENSION = "ComfyUI-TripoSR"
QUIET_EXTENSION_REPO = "OMBREVIA_TRIPOSR_REPO_URL"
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


def private_folders(temp):
    return sorted(n for n in os.listdir(temp) if PRIVATE.match(n)) if os.path.isdir(temp) else []


def start_command(session, command, args):
    """The command sent and not awaited."""
    session.execute("window.ombrevia.invoke(arguments[0], arguments[1]).catch(() => {}); return true;",
                    command, args)


def start_stalled_download(session, root, url, checks, what, sub_folder=None):
    """The engine root named, then the page's model download started and not awaited; answers
    the partial file once the bytes the host sent are in it."""
    folder = os.path.join(root, "ComfyUI", "models", *(sub_folder or ("checkpoints",)))
    checks.expect(f"{what}: the root is set", invoke(session, "update_comfyui_path", {"path": root}),
                  {"ok": None})
    start_command(session, "download_model",
                  {"modelId": 41, "url": url, "fileName": "quiet.safetensors",
                   "subFolder": "/".join(sub_folder) if sub_folder else None})
    found = harness.poll(lambda: partials(folder), lambda p: any(s == SENT_BYTES for _, s in p), 60)
    checks.expect(f"{what}: a partial file holds the bytes sent",
                  [s for _, s in found if s == SENT_BYTES], [SENT_BYTES])
    return [os.path.join(folder, n) for n, s in found if s == SENT_BYTES][:1]


def start_stalled_install(session, temp, url, checks):
    """An extension install whose archive comes from the quiet host (the repository the
    environment names for it); answers its private folder once the archive's first bytes are in
    it."""
    start_command(session, "install_custom_node", {"repoUrl": url, "folderName": QUIET_EXTENSION})

    def holding():
        return [os.path.join(temp, n) for n in private_folders(temp)
                if any(s == SENT_BYTES for _, s in partials(os.path.join(temp, n)))]

    found = harness.poll(holding, bool, 60) or []
    checks.expect("kill: the install's private folder holds the archive's bytes", len(found), 1)
    return found


def wait_gone(pids, deadline_s=60):
    return harness.poll(lambda: [p for p in pids if not gone(p)], lambda left: not left, deadline_s)


def run(binary, screenshots, display, home, checks):
    env = harness.app_environment(display, home)
    temp = os.path.join(home, "tmp")
    os.makedirs(temp)
    env["TMPDIR"] = temp
    root = os.path.join(home, "engine-root")
    checkpoints = os.path.join(root, "ComfyUI", "models", "checkpoints")
    data = os.path.join(env["XDG_DATA_HOME"], *APP_DATA)
    with QuietHost() as host:
        env[QUIET_EXTENSION_REPO] = f"{host.base}/quiet-extension"
        with harness.web_driver(env, os.path.join(home, "webdriver.log")) as driver_url:
            url = f"{host.base}/quiet.safetensors"

            # 1. The window closed in the middle of the download.
            with harness.app_session(driver_url, binary, checks, loads="first run loads") as session:
                start_stalled_download(session, root, url, checks, "window close")
                pids = app_pids(binary, home)
                checks.expect("the application process is found", len(pids), 1)
                harness.screenshot(session, screenshots, "partial-files-downloading.png")
            checks.expect("the application ended after the window closed", wait_gone(pids), [])
            checks.expect("no partial file is left after the window closed", partials(checkpoints), [])

            # 2. The program killed in the middle of two downloads, one into a nested sub-folder, and
            # of an extension install: their files stay for now.
            with harness.app_session(driver_url, binary, checks, loads="second run loads") as session:
                left = start_stalled_download(session, root, url, checks, "kill")
                left += start_stalled_download(session, root, url, checks, "kill, nested", NESTED)
                install_left = start_stalled_install(session, temp, env[QUIET_EXTENSION_REPO],
                                                     checks)
                pids = app_pids(binary, home)
                for pid in pids:
                    os.kill(pid, signal.SIGKILL)
                checks.expect("the killed application ended", wait_gone(pids), [])
            checks.expect("the killed run left its partial files", [os.path.exists(p) for p in left],
                          [True, True])
            checks.expect("the killed install left its private folder",
                          [os.path.isdir(p) for p in install_left], [True])

            # What else a killed run leaves: a history save's partial file in the application data
            # folder; and one that a live writer holds (this script, by its lock).
            os.makedirs(data, exist_ok=True)
            history_partial = os.path.join(data, ".history.json.0123456789abcdef.part")
            with open(history_partial, "w") as f:
                f.write("[")
            held_path = os.path.join(checkpoints, ".held.safetensors.fedcba9876543210.part")
            # A private folder whose owner lives (its lock held by this script), and a folder of a
            # name like ours that is not ours (open to others).
            held_folder = os.path.join(temp, "ombrevia-Held01")
            os.mkdir(held_folder, 0o700)
            not_ours = os.path.join(temp, "ombrevia-Open01")
            os.mkdir(not_ours, 0o755)
            os.chmod(not_ours, 0o755)
            folder_lock = os.open(held_folder, os.O_RDONLY | os.O_DIRECTORY)
            fcntl.flock(folder_lock, fcntl.LOCK_EX)
            with open(held_path, "w") as held:
                fcntl.flock(held, fcntl.LOCK_EX)

                # 3. The next start: the application data at once, the root's folders when named.
                with harness.app_session(driver_url, binary, checks, loads="third run loads") as session:
                    pids = app_pids(binary, home)
                    checks.expect("the history partial is gone at start", os.path.exists(history_partial),
                                  False)
                    checks.expect("the killed install's private folder is gone at start",
                                  [os.path.exists(p) for p in install_left], [False])
                    checks.expect("a private folder whose owner lives stays", os.path.isdir(held_folder), True)
                    checks.expect("a folder that only looks like ours stays", os.path.isdir(not_ours), True)
                    checks.expect("the killed downloads' partials wait for their root",
                                  [os.path.exists(p) for p in left], [True, True])
                    checks.expect("the root is set", invoke(session, "update_comfyui_path", {"path": root}),
                                  {"ok": None})
                    checks.expect("the killed downloads' partials are gone once the root is known",
                                  [os.path.exists(p) for p in left], [False, False])
                    checks.expect("the partial file a live writer holds stays",
                                  os.path.exists(held_path), True)
                checks.expect("the third run ended", wait_gone(pids), [])
                checks.expect("a held partial file outlives the program's end too",
                              os.path.exists(held_path), True)
            os.remove(held_path)
            os.close(folder_lock)
            checks.expect("nothing else is left in the checkpoints folder", os.listdir(checkpoints), [])
            nested = os.path.join(root, "ComfyUI", "models", *NESTED)
            checks.expect("nothing else is left in the nested folder", os.listdir(nested), [])


if __name__ == "__main__":
    sys.exit(harness.main(run, free_port=False))
