"""The real Ombrevia window under a virtual display, driven through WebKitWebDriver.

usage: e2e_window.py <ombrevia binary> <screenshot folder>
"""

import os
import sys
import time

sys.dont_write_bytecode = True  # keep the source folder clean

import harness  # noqa: E402


# (command, arguments, expected rejection text)
REJECTED_INVOCATIONS = [
    ("no_such_command", {}, "Command no_such_command not found"),
    ("download_model", {"modelId": 2147483648, "url": "u", "fileName": "f"},
     "invalid args `modelId` for command `download_model`: invalid value: integer `2147483648`,"
     " expected i32"),
    ("plugin:dialog|confirm", {}, "Command plugin:dialog|confirm not allowed by ACL"),
]


def first_run(driver_url, display, binary, screenshots, checks):
    with harness.app_session(driver_url, binary, checks, loads=None, script_ms=harness.SCRIPT_MS) as session:
        checks.expect("page shows the engine status", harness.wait_status(session, "Stopped", 60),
                      "Stopped")
        # The window's own title, whatever the document's title says.
        session.execute("document.title = 'some other title';")
        checks.expect("one window, titled with the product name, 1200 x 850",
                      harness.shown_windows(display), [("Ombrevia", 1200, 850)])
        rect = session.window_rect()
        checks.expect("window size seen by the driver", (rect["width"], rect["height"]),
                      (1200, 850))
        harness.screenshot(session, screenshots, "main-window.png")

        checks.expect("get_engine_status resolves",
                      session.execute_async(harness.INVOKE, "get_engine_status", {}), {"ok": "Stopped"})
        for command, args, text in REJECTED_INVOCATIONS:
            checks.expect(f"{command} rejects", session.execute_async(harness.INVOKE, command, args),
                          {"err": text})
        checks.expect("the bridge cannot be replaced",
                      session.execute("window.ombrevia = null; return typeof window.ombrevia.invoke"),
                      "function")

        session.execute("location.href = 'https://example.com/';")
        time.sleep(1.5)
        checks.expect("navigation away is ignored", session.url().startswith(harness.ORIGIN), True)
        checks.expect("the page is still there", harness.wait_status(session, "Stopped", 20),
                      "Stopped")

        checks.expect("local storage is written",
                      session.execute("localStorage.setItem('e2e-probe', 'kept');"
                                      " return localStorage.getItem('e2e-probe');"), "kept")
        # Leaving the block closes the window, which ends the application the way a user does.


def second_run(driver_url, binary, checks):
    with harness.app_session(driver_url, binary, checks, loads=None, script_ms=harness.SCRIPT_MS) as session:
        harness.poll(lambda: harness.status(session), bool, 60, step_s=0.2)
        checks.expect("local storage persists across runs",
                      session.execute("return localStorage.getItem('e2e-probe');"), "kept")


def run(binary, screenshots, display, home, checks):
    env = harness.app_environment(display, home)
    with harness.web_driver(env, os.path.join(home, "webdriver.log")) as driver_url:
        first_run(driver_url, display, binary, screenshots, checks)
        second_run(driver_url, binary, checks)
    profile = os.path.join(env["XDG_DATA_HOME"], "com.tarvel.ombrevia", "webview")
    checks.expect("the web view profile lies in the application data folder",
                  os.path.isdir(profile), True)


if __name__ == "__main__":
    sys.exit(harness.main(run, free_port=False))
