"""The engine's stale database repaired from its own log in the real window: the engine reports
"table alembic_version already exists" at start, the page resets the database, restarts the engine
once, and the engine comes back Running with a fresh database.

usage: e2e_repair.py <ombrevia binary> <screenshot folder>
"""

import os
import sys
import time

sys.dont_write_bytecode = True  # keep the source folder clean

import harness  # noqa: E402
import pages  # noqa: E402

NOTICE = "データベースの不整合を検出しました。自動修復を試みます..."


def count(lines, text):
    return sum(text in line for line in lines)


def run(binary, screenshots, display, home, checks):
    root = harness.make_root(home, "--stale-db", config={"stale_db": "1"})
    env = harness.app_environment(display, home)
    with harness.web_driver(env, os.path.join(home, "webdriver.log")) as driver_url, \
            harness.app_session(driver_url, binary, checks, script_ms=harness.SCRIPT_MS) as session:
        harness.start_with_root(session, root, checks)
        logs = harness.poll(lambda: harness.app_logs(session),
                            lambda l: count(l, "Restart command sent.") > 0, 90)
        checks.expect("the stale table is logged as an engine error",
                      count(logs, "Engine Error: sqlite3.OperationalError: table alembic_version") > 0, True)
        checks.expect("the repair notice is logged", count(logs, NOTICE) > 0, True)
        checks.expect("engine Running after the repair", harness.wait_status(session, "Running", 90), "Running")
        # The engine reports the table (in two lines) whenever a database file exists at its start,
        # so a quiet second start shows that the reset removed it.
        time.sleep(1)
        logs = harness.app_logs(session)
        checks.expect("the restarted engine reports nothing stale", count(logs, "already exists"), 2)
        checks.expect("one restart, though two lines report the table", count(logs, "Force restarting engine..."),
                      1)

        session.click(pages.Header(session).console())
        harness.poll(lambda: harness.dialog_text(session), lambda t: t and NOTICE in t, 20)
        time.sleep(0.3)
        harness.screenshot(session, screenshots, f"console-repair-{harness.page_language(session)}.png")


if __name__ == "__main__":
    sys.exit(harness.main(run))
