"""The page driving the test engine in the real window: onboarding without a stored root, the
engine's start seen through the status pill, the engine's lines in the console drawer with their
colours, a stored history item in the history drawer, and the header's language switch turning the
English frame and drawers Japanese.

usage: e2e_page.py <ombrevia binary> <screenshot folder>
"""

import os
import sys
import time

sys.dont_write_bytecode = True  # keep the source folder clean

import feature_screens as fs  # noqa: E402
import harness  # noqa: E402
import pages  # noqa: E402

WELCOME = harness.WELCOME
STEP_TITLES = {
    "ja": ["AI自動セットアップ（推奨）", "エンジンを起動"],
    "en": ["Automated AI Setup (Recommended)", "Start Engine"],
}
HISTORY_PROMPT = "e2e page history probe"
ERROR_MARKERS = ("Error", "Exception", "failed")

# The shown lines of the frame (not of an open drawer) that hold kana or kanji.
JAPANESE_LINES = r"""
return document.body.innerText.split("\n").filter((l) => /[\u3040-\u30ff\u4e00-\u9fff]/.test(l));
"""


def japanese_lines(session):
    return session.execute(JAPANESE_LINES)


def onboarding(session, lang, screenshots, checks):
    text = harness.poll(lambda: harness.body_text(session), lambda t: WELCOME[lang] in t, 60)
    checks.expect(f"onboarding welcome ({lang})", WELCOME[lang] in text, True)
    cards = pages.Onboarding(session).step_titles()
    checks.expect(f"onboarding step cards ({lang})", cards, STEP_TITLES[lang])
    # The welcome may show before the page's first read of the status.
    checks.expect(f"status without a root ({lang})",
                  harness.poll(lambda: harness.status(session), lambda t: t not in (None, "Checking"), 60),
                  "Stopped")
    checks.expect(f"the pill shows only its label ({lang})", harness.status_label(session), "OFFLINE")
    harness.screenshot(session, screenshots, f"onboarding-{lang}.png")


def run(binary, screenshots, display, home, checks):
    # The engine keeps its port closed until the page has shown "Starting" and logged a failed
    # probe of the port.
    root = harness.make_root(home, config={"hold_listen": 1})
    env = harness.app_environment(display, home)
    with harness.web_driver(env, os.path.join(home, "webdriver.log")) as driver_url, \
            harness.app_session(driver_url, binary, checks, script_ms=harness.SCRIPT_MS) as session:
        harness.wait_status(session, "Stopped", 60)

        # 1. No stored root: the onboarding, in the default language and in English.
        default = "ja" if WELCOME["ja"] in harness.poll(
            lambda: harness.body_text(session), lambda t: WELCOME["ja"] in t or WELCOME["en"] in t,
            60) else "en"
        onboarding(session, default, screenshots, checks)
        if default != "en":
            session.execute("localStorage.setItem('i18nextLng', 'en');")
            checks.expect("reload in English", harness.reload(session), True)
            onboarding(session, "en", screenshots, checks)

        # A stored history item, which the page reads when it loads its history on the reload below.
        item = {"id": "e2e-page-0001", "prompt": HISTORY_PROMPT, "timestamp": int(time.time() * 1000),
                "item_type": "music", "width": 0, "height": 0}
        checks.expect("save_to_history resolves",
                      session.execute_async(harness.INVOKE, "save_to_history", {"item": item}),
                      {"ok": None})

        # 2. A stored root whose engine is the test engine: the page starts it.
        harness.start_with_root(session, root, checks)
        record, seen = harness.recorder(lambda: harness.status(session))
        harness.poll(record, lambda t: t == "Starting", 60, step_s=0.05)
        probed = harness.poll(lambda: [line for line in harness.app_logs(session) if "Engine Poll Error" in line],
                              bool, 60)
        checks.expect("a probe of the closed port failed while Starting", bool(probed), True)
        fs.set_knobs(root, {})
        harness.poll(record, lambda t: t == "Running", 90, step_s=0.05)
        checks.expect("status passes Starting then Running",
                      [s for s in seen if s in ("Starting", "Running")][-2:], ["Starting", "Running"])
        disabled = harness.poll(lambda: [t["disabled"] for t in pages.Sidebar(session).tab_states()],
                                lambda d: d and not any(d), 30)
        checks.expect("sidebar tabs enabled", bool(disabled) and not any(disabled), True)
        checks.expect("onboarding gone", WELCOME["en"] in harness.body_text(session), False)
        checks.expect("the pill shows only the ready label", harness.status_label(session),
                      harness.pill_label("Running", "en"))
        time.sleep(0.5)
        harness.screenshot(session, screenshots, "ready-frame-en.png")

        # 3. The console drawer holds the engine's lines.
        session.click(pages.Header(session).console())
        text = harness.poll(lambda: harness.dialog_text(session),
                            lambda t: t and "To see the GUI go to" in t, 30) or ""
        checks.expect("console shows the engine's start line", "Starting server" in text, True)
        checks.expect("console shows the engine's address line", "To see the GUI go to" in text, True)
        rows = pages.ConsoleDrawer(session).rows()
        marked = {colour for text, colour in rows if any(m in text for m in ERROR_MARKERS)}
        plain = {colour for text, colour in rows if not any(m in text for m in ERROR_MARKERS)}
        checks.expect("console has error lines (the probes before the port opened)", bool(marked), True)
        checks.expect("error lines share one colour, apart from the rest",
                      len(marked) == 1 and not marked & plain, True)
        time.sleep(0.3)
        harness.screenshot(session, screenshots, "console-drawer-en.png")
        harness.close_drawer(session)

        # 4. The history drawer holds the stored item.
        session.click(pages.Header(session).history())
        text = harness.poll(lambda: harness.dialog_text(session), lambda t: t and HISTORY_PROMPT in t, 30) or ""
        checks.expect("history drawer shows the stored item", HISTORY_PROMPT in text, True)
        time.sleep(0.3)
        harness.screenshot(session, screenshots, "history-drawer-en.png")
        harness.close_drawer(session)
        checks.expect("no Japanese text left in the English frame", japanese_lines(session), [])

        # 5. The header's language switch turns the same frame and drawers Japanese.
        session.click(pages.Header(session).language_switch())
        checks.expect("language switch shows Japanese",
                      harness.poll(lambda: pages.Header(session).text_of(pages.Header(session).language_switch()),
                                   lambda t: t == "EN", 20),
                      "EN")
        checks.expect("the frame's texts follow", bool(japanese_lines(session)), True)
        checks.expect("the pill shows only the Japanese ready label",
                      harness.poll(lambda: harness.status_label(session),
                                   lambda t: t == harness.pill_label("Running", "ja"), 20),
                      harness.pill_label("Running", "ja"))
        time.sleep(0.3)
        harness.screenshot(session, screenshots, "ready-frame-ja.png")
        for button, name in ((pages.Header(session).console, "console-drawer-ja.png"),
                             (pages.Header(session).history, "history-drawer-ja.png")):
            session.click(button())
            harness.poll(lambda: harness.dialog_text(session), lambda t: t is not None, 20)
            time.sleep(0.3)
            harness.screenshot(session, screenshots, name)
            harness.close_drawer(session)


if __name__ == "__main__":
    sys.exit(harness.main(run))
