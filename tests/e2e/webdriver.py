"""A small W3C WebDriver client on the standard library, enough to drive the Ombrevia window."""

import base64
import json
import time
import urllib.error
import urllib.request

from time_factor import scaled

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__(f"{status} {error}: {message}")
        self.error = error


# How long the driver may take to answer a call that runs no page script.
CALL_S = 60


class Session:
    def __init__(self, driver_url, session_id):
        self._base = f"{driver_url}/session/{session_id}"
        self.id = session_id
        # The driver's own default for a page script.
        self._script_s = 30

    def _call(self, method, path, body=None, timeout=None):
        return call(method, self._base + path, body, timeout)

    def _script(self, kind, script, args):
        # The driver answers once the script has ended or its own limit has passed: the call
        # waits longer than that, so a slow script fails as the driver reports it.
        return self._call("POST", f"/execute/{kind}", {"script": script, "args": list(args)},
                          self._script_s + scaled(CALL_S))

    def title(self):
        return self._call("GET", "/title")

    def window_rect(self):
        return self._call("GET", "/window/rect")

    def url(self):
        return self._call("GET", "/url")

    def find_css(self, selector):
        found = self._call("POST", "/element", {"using": "css selector", "value": selector})
        return found[ELEMENT_KEY]

    def element_text(self, element):
        return self._call("GET", f"/element/{element}/text")

    def click(self, element):
        return self._call("POST", f"/element/{element}/click", {})

    def click_at(self, element, dx, dy=0):
        """A mouse click dx, dy pixels from the element's centre, for parts of it that are no
        elements of their own (a native player's buttons)."""
        move = {"type": "pointerMove", "origin": {ELEMENT_KEY: element}, "x": int(dx), "y": int(dy), "duration": 0}
        self._call("POST", "/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [move, {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})
        self._call("DELETE", "/actions")

    def send_keys(self, element, text):
        # Typed key by key into the element, as a user would ("\ue007" is Enter).
        return self._call("POST", f"/element/{element}/value", {"text": text})

    def press_keys(self, *keys):
        """Each key pressed and released in turn on whatever holds the focus, as a user at the
        keyboard does ("\\ue004" is Tab, "\\ue007" Enter, "\\ue00c" Escape)."""
        actions = []
        for key in keys:
            actions += [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]
        self._call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
        self._call("DELETE", "/actions")

    def press_chord(self, modifier, key):
        """`key` pressed while `modifier` is held (Shift+Tab)."""
        actions = [{"type": "keyDown", "value": modifier}, {"type": "keyDown", "value": key},
                   {"type": "keyUp", "value": key}, {"type": "keyUp", "value": modifier}]
        self._call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
        self._call("DELETE", "/actions")

    def execute(self, script, *args):
        return self._script("sync", script, args)

    def execute_async(self, script, *args):
        # The driver does not await a returned Promise: the script calls its last argument.
        return self._script("async", script, args)

    def set_timeouts(self, script_ms):
        """The page scripts' time limit, scaled for this machine."""
        script_ms = scaled(script_ms)
        self._call("POST", "/timeouts", {"script": script_ms})
        self._script_s = script_ms / 1000

    def screenshot_png(self):
        return base64.b64decode(self._call("GET", "/screenshot"))

    def close_window(self):
        return self._call("DELETE", "/window")

    def delete(self):
        call("DELETE", self._base)


def call(method, url, body=None, timeout=None):
    timeout = scaled(CALL_S) if timeout is None else timeout
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url, data=data, method=method)
    request.add_header("Content-Type", "application/json; charset=utf-8")
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            answer = json.loads(response.read() or b"{}")
    except urllib.error.HTTPError as failure:
        answer = json.loads(failure.read() or b"{}")
        value = answer.get("value") or {}
        raise WebDriverError(failure.code, value.get("error"), value.get("message")) from None
    return answer.get("value")


def wait_until_ready(driver_url, deadline_s):
    end = time.monotonic() + scaled(deadline_s)
    while True:
        try:
            if (call("GET", f"{driver_url}/status", timeout=2) or {}).get("ready"):
                return
        except (OSError, WebDriverError):
            pass
        if time.monotonic() > end:
            raise TimeoutError(f"WebDriver at {driver_url} did not become ready")
        time.sleep(0.1)


def new_session(driver_url, binary, args):
    capabilities = {
        "capabilities": {
            "alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": args}}
        }
    }
    value = call("POST", f"{driver_url}/session", capabilities, timeout=scaled(90))
    return Session(driver_url, value["sessionId"])
