"""The engine's stale database repaired from its own log in the real window: the engine reports
"table alembic_version already exists" at start, the page resets the database, restarts the engine
once, and the engine comes back Running with a fresh database.

usage: e2e_repair.py <ombrevia binary> <screenshot folder>
"""

import json
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source folder clean

import harness  # noqa: E402
import webdriver  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_ROOT = os.path.join(HERE, "..", "engine", "make_root.py")

NOTICE = "データベースの不整合を検出しました。自動修復を試みます..."
CONSOLE_BUTTON = "header > div:last-child > button:nth-last-of-type(2)"
LANGUAGE_BUTTON = "header > div:last-child > button:first-child"
APP_LOGS = "return window.__app_logs || [];"


def count(lines, text):
    return sum(text in line for line in lines)


def run(driver_url, binary, root, screenshots, checks):
    session = webdriver.new_session(driver_url, binary, ["--automation"])
    try:
        session.set_timeouts(script_ms=20000)
        checks.expect("page loads", harness.wait_for_page(session), True)
        session.execute("localStorage.setItem('comfyui_path', arguments[0]);", root)
        session.execute("location.reload();")
        time.sleep(0.5)
        checks.expect("reload with a root", harness.wait_for_page(session), True)

        logs = harness.poll(lambda: session.execute(APP_LOGS),
                            lambda l: count(l, "Restart command sent.") > 0, 40)
        checks.expect("the stale table is logged as an engine error",
                      count(logs, "Engine Error: sqlite3.OperationalError: table alembic_version") > 0, True)
        checks.expect("the repair notice is logged", count(logs, NOTICE) > 0, True)
        checks.expect("engine Running after the repair",
                      harness.poll(lambda: harness.status(session), lambda t: t == "Running", 40), "Running")
        # The engine reports the table (in two lines) whenever a database file exists at its start,
        # so a quiet second start shows that the reset removed it.
        time.sleep(1)
        logs = session.execute(APP_LOGS)
        checks.expect("the restarted engine reports nothing stale", count(logs, "already exists"), 2)
        checks.expect("one restart, though two lines report the table", count(logs, "Force restarting engine..."),
                      1)

        session.click(session.find_css(CONSOLE_BUTTON))
        harness.poll(lambda: harness.dialog_text(session), lambda t: t and NOTICE in t, 5)
        # The header's switch offers the other language.
        language = "ja" if session.execute(f"return document.querySelector('{LANGUAGE_BUTTON}').textContent;") == "EN" else "en"
        time.sleep(0.3)
        harness.screenshot(session, screenshots, f"console-repair-{language}.png")
        session.close_window()
    finally:
        try:
            session.delete()
        except (OSError, webdriver.WebDriverError):
            pass


def main():
    binary, screenshots = os.path.abspath(sys.argv[1]), sys.argv[2]
    checks = harness.Checks()
    if harness.port_open():
        print("FAIL port 8188 is already taken")
        return 1
    with harness.virtual_display() as display, harness.isolated_home() as home:
        root = subprocess.run([sys.executable, MAKE_ROOT, os.path.join(home, "engine-root"), "--stale-db",
                               "--config", json.dumps({"stale_db": "1"})],
                              capture_output=True, text=True, check=True).stdout.strip()
        env = harness.app_environment(display, home)
        with harness.web_driver(env, os.path.join(home, "webdriver.log")) as driver_url:
            run(driver_url, binary, root, screenshots, checks)
        if checks.failures:
            with open(os.path.join(home, "webdriver.log"), errors="replace") as log:
                sys.stdout.write(log.read()[-4000:])
    print(f"{checks.failures} failed")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
