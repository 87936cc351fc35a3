"""Mock mode in the real window: with E2E_MOCK=true the application answers the page's
generation calls with canned data and sends three timed progress messages.

usage: e2e_mock.py <ombrevia binary>
"""

import os
import sys

sys.dont_write_bytecode = True  # keep the source folder clean

import harness  # noqa: E402


# How long the page waits for the three messages: only a bound, ample for a loaded machine.
WAIT_MS = 15000

# Listening first, so no message can come before the page is ready for it; times are counted
# from just before the send, in milliseconds.
PROGRESS = """
const done = arguments[arguments.length - 1];
const waitMs = arguments[0];
const arrivals = [];
const payloads = [];
let answer = null;
let start = 0;
const finish = () => done({ answer, arrivals, payloads });
window.ombrevia.listen("comfyui-ws-message", (e) => {
  arrivals.push(performance.now() - start);
  payloads.push(e.payload);
  if (payloads.length === 3) finish();
}).then(async () => {
  setTimeout(finish, waitMs);
  start = performance.now();
  answer = await window.ombrevia.invoke("send_prompt", { prompt: {} })
    .then((ok) => ({ ok }), (err) => ({ err }));
}, (err) => done({ listenError: String(err) }));
"""


def progress_checks(session, checks):
    seen = session.execute_async(PROGRESS, WAIT_MS)
    checks.expect("send_prompt answers the mock prompt id", seen.get("answer"),
                  {"ok": {"prompt_id": "mock-prompt-123"}})
    payloads = seen.get("payloads", [])
    checks.expect("three messages of the mock prompt, in order",
                  [(p.get("type"), p.get("data", {}).get("prompt_id")) for p in payloads],
                  [("progress", "mock-prompt-123"), ("progress", "mock-prompt-123"),
                   ("executing", "mock-prompt-123")])
    arrivals = seen.get("arrivals", [])
    print(f"arrivals (ms after the send): {[round(a) for a in arrivals]}")
    checks.expect(f"three messages within {WAIT_MS // 1000} s", len(arrivals) == 3 and arrivals[-1] < WAIT_MS, True)
    # Message n is due (n + 1) * 500 ms after the send; none may come before the one before it
    # was due plus 450 ms.
    early = [i for i, at in enumerate(arrivals) if at < i * 500 + 450]
    checks.expect("no message comes early", early, [])


def run(binary, screenshots, display, home, checks):
    env = harness.app_environment(display, home)
    env["E2E_MOCK"] = "true"  # the application inherits the driver's environment
    with harness.web_driver(env, os.path.join(home, "webdriver.log")) as driver_url, \
            harness.app_session(driver_url, binary, checks, loads="the page loads",
                                script_ms=harness.SCRIPT_MS) as session:
        progress_checks(session, checks)
        checks.expect("check_node_registered answers true",
                      session.execute_async(harness.INVOKE, "check_node_registered", {"nodeType": "X"}),
                      {"ok": True})


if __name__ == "__main__":
    sys.exit(harness.main(run, free_port=False))
