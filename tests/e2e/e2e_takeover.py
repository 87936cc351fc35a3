"""An engine already listening that the application cannot stop: the back end reports it Ready,
the page asks whether to take it over, and "No" keeps it, shown Running, with no further question.

The engine runs as this (root) user and the application as an unprivileged one, the way an engine
started by an administrator outlives a user's attempt to end it. Without root the case cannot be
set up, and the run is skipped.

usage: e2e_takeover.py <ombrevia binary> <screenshot folder>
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
SKIPPED = 77
UNPRIVILEGED = 65534  # nobody

QUESTION = ("既に起動中のComfyUIが検出されました。\n"
            "このままだと進捗状況やエラー内容をアプリから確認できません。再起動して制御を有効にしますか？")


def questions(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as log:
        return [json.loads(line) for line in log if line.strip()]


def hand_over(folder, uid):
    for base, dirs, files in os.walk(folder):
        for name in [base, *(os.path.join(base, n) for n in dirs + files)]:
            os.lchown(name, uid, uid)


def run(driver_url, binary, root, dialog_log, screenshots, checks):
    session = webdriver.new_session(driver_url, binary, ["--automation"])
    try:
        session.set_timeouts(script_ms=20000)
        checks.expect("page loads", harness.wait_for_page(session), True)
        session.execute("localStorage.setItem('comfyui_path', arguments[0]);"
                        " localStorage.setItem('i18nextLng', 'en');", root)
        session.execute("location.reload();")
        time.sleep(0.5)
        checks.expect("reload with a root", harness.wait_for_page(session), True)

        asked = harness.poll(lambda: questions(dialog_log), lambda q: len(q) > 0, 20)
        checks.expect("one take-over question", len(asked), 1)
        if asked:
            checks.expect("the question's text", asked[0].get("message"), QUESTION)
        checks.expect("kept engine shown Running",
                      harness.poll(lambda: harness.status(session), lambda t: t == "Running", 10),
                      "Running")
        time.sleep(0.5)
        harness.screenshot(session, screenshots, "takeover-kept-en.png")
        # Later status checks come every 2 s after a change; none may ask again.
        time.sleep(5)
        checks.expect("no further question", len(questions(dialog_log)), 1)
        checks.expect("still shown Running", harness.status(session), "Running")
        reply = session.execute_async(harness.INVOKE, "get_engine_status", {})
        checks.expect("back end still reports the found engine", reply, {"ok": "Ready"})
        session.close_window()
    finally:
        try:
            session.delete()
        except (OSError, webdriver.WebDriverError):
            pass


def main():
    binary, screenshots = os.path.abspath(sys.argv[1]), sys.argv[2]
    if os.geteuid() != 0:
        print("SKIP an engine the application cannot stop needs root to set up")
        return SKIPPED
    if harness.port_open():
        print("FAIL port 8188 is already taken")
        return 1
    checks = harness.Checks()
    with harness.virtual_display() as display, harness.isolated_home() as home:
        os.chmod(home, 0o755)  # the application's own home below must be reachable
        engine_root = subprocess.run([sys.executable, MAKE_ROOT, os.path.join(home, "found-engine")],
                                     capture_output=True, text=True, check=True).stdout.strip()
        comfy = os.path.join(engine_root, "ComfyUI")
        with open(os.path.join(home, "found-engine.log"), "wb") as engine_log:
            engine = subprocess.Popen([sys.executable, "-s", "main.py", "--port", "8188"], cwd=comfy,
                                      stdout=engine_log, stderr=subprocess.STDOUT)
        try:
            harness.poll(harness.port_open, bool, 20)
            app_home = os.path.join(home, "app")
            stored_root = os.path.join(app_home, "engine-root")
            subprocess.run([sys.executable, MAKE_ROOT, stored_root], capture_output=True, check=True)
            dialog_log = os.path.join(app_home, "dialogs.jsonl")
            hand_over(app_home, UNPRIVILEGED)
            env = harness.app_environment(display, app_home)
            env.update({"OMBREVIA_TEST_DIALOG_LOG": dialog_log, "OMBREVIA_TEST_DIALOG_ANSWERS": "no\n",
                        "XDG_RUNTIME_DIR": os.path.join(app_home, ".runtime")})
            os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
            os.chown(env["XDG_RUNTIME_DIR"], UNPRIVILEGED, UNPRIVILEGED)
            env.pop("DBUS_SESSION_BUS_ADDRESS", None)
            driver_log = os.path.join(home, "webdriver.log")
            with harness.web_driver(env, driver_log, user=UNPRIVILEGED) as driver_url:
                run(driver_url, binary, stored_root, dialog_log, screenshots, checks)
            checks.expect("found engine still running", engine.poll(), None)
            if checks.failures:
                with open(driver_log, errors="replace") as log:
                    sys.stdout.write(log.read()[-4000:])
        finally:
            engine.terminate()
            engine.wait(timeout=10)
    print(f"{checks.failures} failed")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
