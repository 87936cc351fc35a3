"""The engine's supervision in the real window: a stored history item deleted through the history
drawer, the header's language switch and its keeping across a new start, and the header's restart
of an engine the page started itself.

usage: e2e_supervision.py <ombrevia binary> <screenshot folder>
"""

import os
import sys
import time

sys.dont_write_bytecode = True  # keep the source folder clean

import feature_screens as fs  # noqa: E402
import harness  # noqa: E402
import pages  # noqa: E402

HISTORY_ID = "e2e-supervision-0001"
HISTORY_PROMPT = "e2e supervision delete probe"



def shown_language(session):
    text = harness.body_text(session)
    return "ja" if harness.WELCOME["ja"] in text else "en" if harness.WELCOME["en"] in text else None


def first_start(driver_url, binary, dialog_log, screenshots, checks):
    """No root is stored and nothing listens on the engine port."""
    with harness.app_session(driver_url, binary, checks, script_ms=harness.SCRIPT_MS) as session:
        # 1. A stored history item deleted through the history drawer, answered "yes".
        item = {"id": HISTORY_ID, "timestamp": int(time.time() * 1000), "width": 0, "height": 0,
                "prompt": HISTORY_PROMPT}
        checks.expect("save_to_history resolves",
                      session.execute_async(harness.INVOKE, "save_to_history", {"item": item}),
                      {"ok": None})
        checks.expect("reload", harness.reload(session), True)
        language = harness.poll(lambda: shown_language(session), lambda l: l is not None, 60)
        session.click(pages.Header(session).history())
        text = harness.poll(lambda: harness.dialog_text(session), lambda t: t and HISTORY_PROMPT in t, 30) or ""
        checks.expect("history drawer shows the item", HISTORY_PROMPT in text, True)
        time.sleep(0.3)
        harness.screenshot(session, screenshots, f"supervision-history-{language}.png")
        before = len(harness.dialog_questions(dialog_log))
        # The delete button shows on hover only; a script click presses it.
        drawer = pages.HistoryDrawer(session)
        drawer.read(drawer.delete_button(), "e.click();")
        asked = harness.poll(lambda: harness.dialog_questions(dialog_log), lambda q: len(q) > before, 30)
        checks.expect("delete asks a question", len(asked) > before, True)
        text = harness.poll(lambda: harness.dialog_text(session), lambda t: t is not None and HISTORY_PROMPT not in t,
                            30)
        checks.expect("item gone from the drawer", text is not None and HISTORY_PROMPT not in text, True)
        stored = session.execute_async(harness.INVOKE, "get_history", {}) or {}
        checks.expect("get_history no longer holds the item",
                      any(i.get("id") == HISTORY_ID for i in stored.get("ok") or []), False)
        harness.close_drawer(session)

        # 2. The header's language switch changes the shown texts.
        harness.screenshot(session, screenshots, f"supervision-ready-{language}.png")
        before_texts = pages.Header(session).texts()
        session.click(pages.Header(session).language_switch())
        other = "en" if language == "ja" else "ja"
        after_texts = harness.poll(pages.Header(session).texts, lambda t: t != before_texts, 20)
        checks.expect("language switch changes the header texts", after_texts != before_texts, True)
        time.sleep(0.3)
        harness.screenshot(session, screenshots, f"supervision-ready-{other}.png")
        session.click(pages.Header(session).history())
        harness.poll(lambda: harness.dialog_text(session), lambda t: t is not None, 20)
        time.sleep(0.3)
        harness.screenshot(session, screenshots, f"supervision-history-{other}.png")
        session.click(pages.Drawer(session).close_button())
        return other, after_texts


def second_start(driver_url, binary, root, language, header_texts, checks):
    """The same home again, with nothing listening: the language stays; then a stored root."""
    with harness.app_session(driver_url, binary, checks, loads="page loads again",
                             script_ms=harness.SCRIPT_MS) as session:
        checks.expect("language kept across a new start (header texts)",
                      harness.poll(pages.Header(session).texts, lambda t: t == header_texts, 20),
                      header_texts)

        # 3. A stored root: the page starts the engine, then the header's restart.
        harness.start_with_root(session, root, checks)
        checks.expect("engine Running", harness.wait_status(session, "Running", 90), "Running")
        # The restarted engine keeps its port closed until the page has shown Starting.
        fs.set_knobs(root, {"hold_listen": 1})
        restart = pages.Header(session).restart()
        record, seen = harness.recorder(lambda: harness.status(session))
        session.click(restart)
        harness.poll(record, lambda t: t == "Starting", 30, step_s=0.05)
        fs.set_knobs(root, {})
        harness.poll(record, lambda t: t == "Running", 90, step_s=0.05)
        checks.expect("restart passes Starting then Running",
                      [s for s in seen if s in ("Starting", "Running")][-2:], ["Starting", "Running"])
        checks.expect("restart began with Starting", seen[:1], ["Starting"])


def run(binary, screenshots, display, home, checks):
    root = harness.make_root(home, config={"delay": 1})
    dialog_log = os.path.join(home, "dialogs.jsonl")
    env = harness.app_environment(display, home)
    env.update({"OMBREVIA_TEST_DIALOG_LOG": dialog_log,
                "OMBREVIA_TEST_DIALOG_ANSWERS": "yes\n"})
    with harness.web_driver(env, os.path.join(home, "webdriver.log")) as driver_url:
        language, header_texts = first_start(driver_url, binary, dialog_log, screenshots, checks)
        second_start(driver_url, binary, root, language, header_texts, checks)


if __name__ == "__main__":
    sys.exit(harness.main(run))
