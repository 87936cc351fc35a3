"""What an end-to-end run stands on: a virtual display, an isolated home folder for the
application, WebKitWebDriver on a free port, the application's session, and the reads and
selectors that the scripts share."""

import contextlib
import http.server
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

import pages
import webdriver
from time_factor import scaled


ORIGIN = "ombrevia://localhost/"
# The exit status of a run that skipped itself, as ctest is told to take it.
SKIPPED = 77

# One bridge call from the page; the driver's async script does not await a returned Promise.
INVOKE = """
const done = arguments[arguments.length - 1];
window.ombrevia.invoke(arguments[0], arguments[1]).then(
  (value) => done({ ok: value }),
  (error) => done({ err: error }));
"""


class Checks:
    def __init__(self):
        self.failures = 0

    def expect(self, what, actual, expected):
        if actual == expected:
            print(f"PASS {what}")
        else:
            self.failures += 1
            print(f"FAIL {what}: got {actual!r}, expected {expected!r}")


def gone_with_the_application(error):
    """The driver dropped the session: the application ended (or crashed), and waiting on it
    would only run into the test's time limit."""
    return error.error == "invalid session id"


def wait_for_page(session, deadline_s=30):
    end = time.monotonic() + scaled(deadline_s)
    while time.monotonic() < end:
        try:
            if session.execute("return document.readyState") == "complete":
                return session.url().startswith(ORIGIN)
        except webdriver.WebDriverError as error:
            if gone_with_the_application(error):
                raise
        time.sleep(0.2)
    return False


@contextlib.contextmanager
def virtual_display(width=1920, height=1080):
    """An Xvfb of our own, so runs do not share a screen; yields its DISPLAY value."""
    read_fd, write_fd = os.pipe()
    log = tempfile.TemporaryFile()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24",
         "-nolisten", "tcp"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=log)
    os.close(write_fd)
    try:
        with os.fdopen(read_fd) as announced:
            number = announced.readline().strip()
        if not number:
            server.wait(timeout=10)
            log.seek(0)
            said = log.read().decode(errors="replace").strip()
            raise RuntimeError(f"Xvfb did not start (exit status {server.returncode}): {said}")
        yield f":{number}"
    finally:
        server.terminate()
        server.wait(timeout=10)
        log.close()


@contextlib.contextmanager
def isolated_home():
    """A fresh home and data folder, so the run neither reads nor leaves a user's profile."""
    home = tempfile.mkdtemp(prefix="ombrevia-e2e-")
    try:
        yield home
    finally:
        shutil.rmtree(home, ignore_errors=True)


def app_environment(display, home):
    env = dict(os.environ)
    env.update({
        "DISPLAY": display,
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
    })
    env.pop("WAYLAND_DISPLAY", None)
    return env


class Skip(Exception):
    """Raised by a script's body when what a part needs is not here: the run counts as skipped,
    unless a check has already failed."""


def hand_over(folder, uid):
    """The folder and everything in it owned by user and group `uid`."""
    for base, dirs, files in os.walk(folder):
        for name in [base, *(os.path.join(base, n) for n in dirs + files)]:
            os.lchown(name, uid, uid)


def startable_by(uid, binary, folder):
    """A path of `binary` that user `uid` may start: the binary itself when every folder above it
    lets that user in, else a copy made in `folder` (a clone in a folder of mode 0700, as mktemp -d
    makes, keeps other users out). Raises Skip when not even the copy is in reach."""
    def can_start(path):
        return subprocess.run(["test", "-x", path], user=uid, group=uid, extra_groups=[]).returncode == 0

    if can_start(binary):
        return binary
    os.makedirs(folder, exist_ok=True)
    os.chmod(folder, 0o755)
    copy = shutil.copy2(binary, os.path.join(folder, os.path.basename(binary)))
    if not can_start(copy):
        raise Skip(f"user {uid} can start neither {binary} nor a copy in {folder}: a folder above"
                   " them keeps that user out")
    print(f"INFO user {uid} cannot reach {binary}; it starts a copy in {folder}")
    return copy


def can_run_as(uid):
    """Whether this process may start others as user and group `uid`: root, in a user namespace
    that maps that number (the machine's own maps every one)."""
    if os.geteuid() != 0:
        return False
    for table in ("/proc/self/uid_map", "/proc/self/gid_map"):
        with open(table) as ranges:
            if not any(int(first) <= uid < int(first) + int(count)
                       for first, _, count in (line.split() for line in ranges)):
                return False
    return True


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@contextlib.contextmanager
def web_driver(env, log_path, user=None):
    """WebKitWebDriver on a free port, as `user` (a uid) when given; yields its base URL."""
    port = free_port()
    as_user = {} if user is None else {"user": user, "group": user, "extra_groups": []}
    with open(log_path, "wb") as log:
        driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env,
                                  stdout=log, stderr=subprocess.STDOUT, **as_user)
        url = f"http://127.0.0.1:{port}"
        try:
            webdriver.wait_until_ready(url, 30)
            yield url
        finally:
            driver.terminate()
            try:
                driver.wait(timeout=10)
            except subprocess.TimeoutExpired:
                driver.kill()


TOP_LEVEL = re.compile(r'^\s+(?P<id>0x[0-9a-f]+) "(?P<name>.*)": \(.*\)\s+(?P<w>\d+)x(?P<h>\d+)\+')


def shown_windows(display):
    """(title, width, height) of each viewable top-level window, as the X server has them."""
    env = {**os.environ, "DISPLAY": display}

    def xwininfo(*args):
        return subprocess.run(["xwininfo", *args], env=env, capture_output=True, text=True,
                              check=True).stdout

    found = []
    for line in xwininfo("-root", "-children").splitlines():
        match = TOP_LEVEL.match(line)
        if match and "Map State: IsViewable" in xwininfo("-id", match["id"]):
            found.append((match["name"], int(match["w"]), int(match["h"])))
    return found


TEXT_OF = ("const e = document.querySelector(arguments[0]);"
           " return e ? e.textContent : null;")


def poll(read, accept, deadline_s, step_s=0.1):
    """read() until accept(value) or the deadline (scaled for this machine); the last value
    either way."""
    end = time.monotonic() + scaled(deadline_s)
    value = None
    while True:
        try:
            value = read()
            if accept(value):
                return value
        except webdriver.WebDriverError as error:
            if gone_with_the_application(error):
                raise
        if time.monotonic() > end:
            return value
        time.sleep(step_s)


def body_text(session):
    return session.execute("return document.body.textContent;") or ""


# The header's status pill: it shows only a label; the status the page holds is its data-status.
STATUS_PILL = pages.Header.STATUS_PILL
ATTRIBUTE_OF = ("const e = document.querySelector(arguments[0]);"
                " return e ? e.getAttribute(arguments[1]) : null;")
PILL_LABELS = {
    "ready": {"ja": "準備完了", "en": "Ready"},
    "starting": {"ja": "AIエンジンを準備中...", "en": "AI Engine is warming up..."},
}


def status(session):
    """The engine status the page holds: "Checking", "Stopped", "Starting", "Running", "Ready"
    or "Error: <message>"; None before the header is drawn."""
    return session.execute(ATTRIBUTE_OF, STATUS_PILL, "data-status")


def status_label(session):
    """What the status pill shows."""
    return session.execute(TEXT_OF, STATUS_PILL)


def pill_label(held, lang):
    """The label the pill shows for the status the page holds."""
    if held in ("Running", "Ready"):
        return PILL_LABELS["ready"][lang]
    if held == "Starting":
        return PILL_LABELS["starting"][lang]
    return "OFFLINE"


def dialog_text(session):
    """The open drawer's text, None while none is open."""
    return pages.Drawer(session).content()


def screenshot(session, folder, name):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as shot:
        shot.write(session.screenshot_png())


def port_open(port=8188):
    with socket.socket() as probe:
        probe.settimeout(0.3)
        return probe.connect_ex(("127.0.0.1", port)) == 0


HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_ROOT = os.path.join(HERE, "..", "engine", "make_root.py")

WELCOME = {"ja": "Ombreviaへようこそ", "en": "Welcome to Ombrevia"}



def make_root(home, *options, config=None, name="engine-root"):
    """A test engine root at home/name (options as make_root.py takes them, config as the
    engine's knobs); answers its absolute path."""
    args = [sys.executable, MAKE_ROOT, os.path.join(home, name), *options]
    if config is not None:
        args += ["--config", json.dumps(config)]
    return subprocess.run(args, capture_output=True, text=True, check=True).stdout.strip()


def dialog_questions(path):
    """What the dialogs' test double was asked so far, in order."""
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as log:
        return [json.loads(line) for line in log if line.strip()]


def app_logs(session):
    """Every line the page logged, oldest first (the console drawer shows them newest first)."""
    return session.execute("return window.__app_logs || [];") or []


def page_language(session):
    """The page's language: the header's switch offers the other one."""
    return pages.Header(session).page_language()


def wait_status(session, wanted, deadline_s=40):
    """The header's status once it reads `wanted`, else the last one read by the deadline."""
    return poll(lambda: status(session), lambda text: text == wanted, deadline_s)


def recorder(read, keep=bool):
    """read(), also noting each kept value that differs from the last one noted, so a check can
    see what the page showed on the way; answers (that read, the noted values)."""
    seen = []

    def record():
        value = read()
        if keep(value) and (not seen or seen[-1] != value):
            seen.append(value)
        return value

    return record, seen


def close_drawer(session):
    pages.Drawer(session).close()


def reload(session):
    session.execute("location.reload();")
    time.sleep(0.5)  # the old document still answers for a moment
    return wait_for_page(session)


def start_with_root(session, root, checks, language=None, what="reload with a root"):
    """The engine root (and the language) stored, then a reload: the page starts the engine."""
    # The page reads its stored root when it first renders, which may come after the load event;
    # stored before that, the page being replaced would start the engine too. Its first status
    # read shows that it has begun.
    poll(lambda: status(session), lambda t: t not in (None, "Checking"), 20)
    session.execute("localStorage.setItem('comfyui_path', arguments[0]);"
                    " if (arguments[1]) localStorage.setItem('i18nextLng', arguments[1]);",
                    root, language)
    checks.expect(what, reload(session), True)


# A page script's time limit that a loaded machine does not reach (frames drawn, bridge calls).
SCRIPT_MS = 120000

# What the elements matching arguments[0] show, as data URLs (null for one showing nothing): the
# page loads results from Blobs made from their data URLs, so the Blob is read back.
@contextlib.contextmanager
def app_session(driver_url, binary, checks, loads="page loads", script_ms=20000):
    """The application in automation mode, its page loaded (checked as `loads`, unless None).
    On the way out its window is closed, which ends the application as a user does."""
    session = webdriver.new_session(driver_url, binary, ["--automation"])
    try:
        session.set_timeouts(script_ms=script_ms)
        if loads:
            checks.expect(loads, wait_for_page(session), True)
        yield session
    finally:
        for end in (session.close_window, session.delete):
            try:
                end()
            except (OSError, webdriver.WebDriverError):
                pass  # already gone with the application


class QuietHandler(http.server.BaseHTTPRequestHandler):
    """Answers of a local stand-in server, with no log line per request."""

    def send_head(self, content_type, length):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(length))
        self.end_headers()

    def send_body(self, content_type, body):
        self.send_head(content_type, len(body))
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class LocalServer:
    """A threaded HTTP server on a free local port, answering through `handler` from the start,
    at `base`; close() or the end of a with block ends it."""

    def __init__(self, handler):
        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self._server.daemon_threads = True
        self.base = f"http://127.0.0.1:{self._server.server_address[1]}"
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def close(self):
        self._server.shutdown()
        self._server.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def send_held(wfile, size, piece_of, piece, pause_s=0.0, hold_at=None, released=None, creep_s=0.0,
              hold_s=600):
    """Writes a body of `size` bytes a piece at a time, piece_of(start, end) giving each, pause_s
    after each. With hold_at, until `released` is set (at most hold_s) the pieces come creep_s
    apart and stop after hold_at bytes, so a download seen part-way stays so for as long as a
    test needs."""
    sent = 0
    held = hold_at is not None
    end_of_hold = time.monotonic() + hold_s
    while sent < size:
        held = held and not released.is_set() and time.monotonic() < end_of_hold
        if held and sent >= hold_at:
            # A byte now and then, so that the client's read time-out does not end it.
            if released.wait(2):
                continue
            end = sent + 1
        else:
            end = min(size, sent + piece, hold_at if held else size)
        wfile.write(piece_of(sent, end))
        wfile.flush()
        sent = end
        if held:
            released.wait(creep_s)
        elif pause_s:
            time.sleep(pause_s)


def print_logs(folder):
    """The end of each log in the folder, for a failed run."""
    for name in sorted(os.listdir(folder)):
        if name.endswith(".log"):
            with open(os.path.join(folder, name), errors="replace") as log:
                print(f"--- {name}")
                sys.stdout.write(log.read()[-4000:])


def print_stacks(names=("ombrevia", "WebKitWebProcess", "WebKitWebDriver")):
    """Every thread's stack of the running processes so named, for a run whose window stopped
    answering; nothing where gdb is not installed."""
    gdb = shutil.which("gdb")
    if not gdb:
        return
    for entry in sorted(os.listdir("/proc")):
        try:
            name = os.path.basename(os.readlink(f"/proc/{entry}/exe")) if entry.isdigit() else ""
        except OSError:
            continue
        if name not in names:
            continue
        print(f"--- stacks of {name} ({entry})")
        try:
            stacks = subprocess.run([gdb, "-p", entry, "-batch", "-ex", "thread apply all bt 25"],
                                    capture_output=True, text=True, timeout=120).stdout
        except subprocess.TimeoutExpired:
            stacks = "gdb did not finish\n"
        sys.stdout.write(stacks)


def main(body, free_port=True):
    """A script's run, as `<script> <ombrevia binary> [<screenshot folder>]`: body(binary,
    screenshots, display, home, checks) on a display and in a home of its own; answers the exit
    code. With free_port, the engine port must be free first."""
    binary = os.path.abspath(sys.argv[1])
    screenshots = sys.argv[2] if len(sys.argv) > 2 else None
    if free_port and port_open():
        print("FAIL port 8188 is already taken")
        return 1
    checks = Checks()
    skipped = None
    with virtual_display() as display, isolated_home() as home:
        passed = False
        try:
            body(binary, screenshots, display, home, checks)
            passed = not checks.failures
        except Skip as why:
            skipped = why
            passed = not checks.failures
        except TimeoutError:
            print_stacks()
            raise
        finally:
            if not passed:
                print_logs(home)
    print(f"{checks.failures} failed")
    if checks.failures:
        return 1
    if skipped:
        print(f"SKIP {skipped}")
        return SKIPPED
    return 0
