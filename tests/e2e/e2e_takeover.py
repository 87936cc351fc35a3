"""An engine already listening that the application cannot stop: the back end reports it Ready,
the page asks whether to take it over, and "No" keeps it, shown Running, with no further question.

The engine runs as this (root) user and the application as an unprivileged one, the way an engine
started by an administrator outlives a user's attempt to end it. Without root the case cannot be
set up (nor in a user namespace that maps no other user), and the run is skipped.

usage: e2e_takeover.py <ombrevia binary> <screenshot folder>
"""

import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source folder clean

import harness  # noqa: E402

UNPRIVILEGED = 65534  # nobody

QUESTION = ("既に起動中のComfyUIが検出されました。\n"
            "このままだと進捗状況やエラー内容をアプリから確認できません。再起動して制御を有効にしますか？")


def take_over(driver_url, binary, root, dialog_log, screenshots, checks):
    with harness.app_session(driver_url, binary, checks) as session:
        harness.start_with_root(session, root, checks, language="en")
        asked = harness.poll(lambda: harness.dialog_questions(dialog_log), lambda q: len(q) > 0, 20)
        checks.expect("one take-over question", len(asked), 1)
        if asked:
            checks.expect("the question's text", asked[0].get("message"), QUESTION)
        checks.expect("kept engine shown Running", harness.wait_status(session, "Running", 10), "Running")
        time.sleep(0.5)
        harness.screenshot(session, screenshots, "takeover-kept-en.png")
        # Later status checks come every 2 s after a change; none may ask again.
        time.sleep(5)
        checks.expect("no further question", len(harness.dialog_questions(dialog_log)), 1)
        checks.expect("still shown Running", harness.status(session), "Running")
        reply = session.execute_async(harness.INVOKE, "get_engine_status", {})
        checks.expect("back end still reports the found engine", reply, {"ok": "Ready"})


def run(binary, screenshots, display, home, checks):
    os.chmod(home, 0o755)  # the application's own home below must be reachable
    comfy = os.path.join(harness.make_root(home, name="found-engine"), "ComfyUI")
    with open(os.path.join(home, "found-engine.log"), "wb") as engine_log:
        engine = subprocess.Popen([sys.executable, "-s", "main.py", "--port", "8188"], cwd=comfy,
                                  stdout=engine_log, stderr=subprocess.STDOUT)
    try:
        harness.poll(harness.port_open, bool, 20)
        app_home = os.path.join(home, "app")
        stored_root = harness.make_root(app_home)
        dialog_log = os.path.join(app_home, "dialogs.jsonl")
        harness.hand_over(app_home, UNPRIVILEGED)
        binary = harness.startable_by(UNPRIVILEGED, binary, os.path.join(home, "bin"))
        env = harness.app_environment(display, app_home)
        env.update({"OMBREVIA_TEST_DIALOG_LOG": dialog_log, "OMBREVIA_TEST_DIALOG_ANSWERS": "no\n",
                    "XDG_RUNTIME_DIR": os.path.join(app_home, ".runtime")})
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        os.chown(env["XDG_RUNTIME_DIR"], UNPRIVILEGED, UNPRIVILEGED)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        with harness.web_driver(env, os.path.join(home, "webdriver.log"), user=UNPRIVILEGED) as driver_url:
            take_over(driver_url, binary, stored_root, dialog_log, screenshots, checks)
        checks.expect("found engine still running", engine.poll(), None)
    finally:
        engine.terminate()
        engine.wait(timeout=10)


def main():
    # Checked before anything else: without root there is nothing to set up.
    if not harness.can_run_as(UNPRIVILEGED):
        print("SKIP an engine the application cannot stop needs root (able to act as another"
              " user) to set up")
        return harness.SKIPPED
    return harness.main(run)


if __name__ == "__main__":
    sys.exit(main())
