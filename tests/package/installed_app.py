"""The installed program, started as a desktop would start it, answers its page.

usage: installed_app.py <installed ombrevia binary>
"""

import os
import sys

sys.dont_write_bytecode = True  # keep the source folders clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import harness  # noqa: E402


def run(binary, screenshots, display, home, checks):
    env = harness.app_environment(display, home)
    with harness.web_driver(env, os.path.join(home, "webdriver.log")) as driver_url:
        with harness.app_session(driver_url, binary, checks) as session:
            checks.expect("the page shows the engine status",
                          harness.wait_status(session, "Stopped", 60), "Stopped")
            checks.expect("the page's command answers",
                          session.execute_async(harness.INVOKE, "get_engine_status", {}),
                          {"ok": "Stopped"})
            checks.expect("one window, titled with the product name",
                          [title for title, _, _ in harness.shown_windows(display)], ["Ombrevia"])


if __name__ == "__main__":
    sys.exit(harness.main(run))
