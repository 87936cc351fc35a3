"""What an end-to-end run stands on: a virtual display, an isolated home folder for the
application, and WebKitWebDriver on a free port."""

import contextlib
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time

import webdriver


ORIGIN = "ombrevia://localhost/"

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


def wait_for_page(session, deadline_s=30):
    end = time.monotonic() + deadline_s
    while time.monotonic() < end:
        try:
            if session.execute("return document.readyState") == "complete":
                return session.url().startswith(ORIGIN)
        except webdriver.WebDriverError:
            pass
        time.sleep(0.2)
    return False


@contextlib.contextmanager
def virtual_display(width=1920, height=1080):
    """An Xvfb of our own, so runs do not share a screen; yields its DISPLAY value."""
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24",
         "-nolisten", "tcp"],
        pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    try:
        with os.fdopen(read_fd) as announced:
            number = announced.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        yield f":{number}"
    finally:
        server.terminate()
        server.wait(timeout=10)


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
    """read() until accept(value) or the deadline; the last value either way."""
    end = time.monotonic() + deadline_s
    value = None
    while True:
        try:
            value = read()
            if accept(value):
                return value
        except webdriver.WebDriverError:
            pass
        if time.monotonic() > end:
            return value
        time.sleep(step_s)


def body_text(session):
    return session.execute("return document.body.textContent;") or ""


def status(session):
    return session.execute(TEXT_OF, "#engine-status")


def dialog_text(session):
    return session.execute(TEXT_OF, "[role=dialog]")


def screenshot(session, folder, name):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as shot:
        shot.write(session.screenshot_png())


def port_open(port=8188):
    with socket.socket() as probe:
        probe.settimeout(0.3)
        return probe.connect_ex(("127.0.0.1", port)) == 0
