"""A broken or hostile engine against the real application: answers and a WebSocket message
nested up to a million levels deep, an image larger than its bound, a redirect to another host.
Each is refused (the relay drops the message with a line), and the application stays alive:
the next command answers.

usage: e2e_hostile_engine.py <ombrevia binary> [<screenshot folder>]
"""

import json
import os
import socket
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source folder clean

import harness  # noqa: E402

STAND_IN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integration",
                        "engine_stand_in.py")
DROPPED = "WS message dropped: it nests deeper than 128 levels"

# Collects the relayed messages and the relay's lines from now on.
LISTEN = """
const done = arguments[arguments.length - 1];
window.__hostile = [];
window.__hostile_lines = [];
// Both in the order heard: a line as its index among the lines, a message as itself.
window.__hostile_order = [];
Promise.all([
  window.ombrevia.listen("comfyui-ws-message", (e) => {
    window.__hostile.push(e.payload);
    window.__hostile_order.push(e.payload);
  }),
  window.ombrevia.listen("debug-log", (e) => {
    window.__hostile_order.push(window.__hostile_lines.length);
    window.__hostile_lines.push(e.payload);
  }),
]).then(() => done(true), (err) => done(String(err)));
"""


# Whether a dropped line has been heard, and a message after the deep one since that line.
SEEN_AFTER_DROP = """
const dropped = window.__hostile_lines.findIndex((line) => String(line).includes(arguments[0]));
if (dropped < 0) return {dropped: false, after: false};
const since = window.__hostile_order.slice(window.__hostile_order.indexOf(dropped) + 1);
return {dropped: true, after: since.some((m) => m && m.data && m.data.prompt_id === "after-nested")};
"""


def port_open_on(host):
    with socket.socket() as probe:
        probe.settimeout(0.3)
        return probe.connect_ex((host, 8188)) == 0


class StandIn:
    """engine_stand_in.py on port 8188 of host, answering from a config file changed at will."""

    def __init__(self, home, host="127.0.0.1", config=None):
        self.config = os.path.join(home, f"stand-in-{host}.json")
        self.serve(config or {})
        self.process = subprocess.Popen([sys.executable, STAND_IN, "8188", self.config, host])
        harness.poll(lambda: port_open_on(host), bool, 20)

    def serve(self, config):
        with open(self.config, "w", encoding="utf-8") as f:
            json.dump(config, f)

    def stop(self):
        self.process.kill()
        self.process.wait()


def invoke(session, command, args):
    return session.execute_async(harness.INVOKE, command, args)


def answers_checks(session, home, checks):
    engine = StandIn(home)
    elsewhere = StandIn(home, "127.0.0.2", {"body": "not the engine"})
    try:
        for levels in (50000, 1000000):
            engine.serve({"nested": levels})
            answer = invoke(session, "get_comfyui_history", {"promptId": "x"})
            checks.expect(f"a history answer {levels} levels deep is refused",
                          "nests deeper than 128 levels" in str(answer.get("err")), True)
        engine.serve({"body": "[0]", "declared_length": 1 << 30})
        answer = invoke(session, "get_comfyui_image",
                        {"filename": "a.png", "subfolder": "", "imageType": "output"})
        checks.expect("a 1 GiB image is refused",
                      "larger than 512 MiB" in str(answer.get("err")), True)
        engine.serve({"redirect": "http://127.0.0.2:8188/view", "redirect_from": "/view"})
        answer = invoke(session, "get_comfyui_image",
                        {"filename": "a.png", "subfolder": "", "imageType": "output"})
        checks.expect("a redirect to another host is refused",
                      "leads away from the engine" in str(answer.get("err")), True)
        engine.serve({"body": '{"b": 1, "a": [2, {"c": null}]}'})
        checks.expect("a history answer within the bounds is passed on",
                      invoke(session, "get_comfyui_history", {"promptId": "x"}),
                      {"ok": {"b": 1, "a": [2, {"c": None}]}})
        engine.serve({"body": '{"KSampler": {}}'})
        checks.expect("the next command answers",
                      invoke(session, "check_node_registered", {"nodeType": "KSampler"}),
                      {"ok": True})
    finally:
        engine.stop()
        elsewhere.stop()


def message_checks(session, home, checks):
    # Each connection: the status, the deep message, one progress message, then closed; the
    # relay connects again 5 s later, so a listener added at any time sees the sequence.
    root = harness.make_root(home, config={"ws_nested": 1000000, "drop_ws_after": 3})
    harness.start_with_root(session, root, checks)
    checks.expect("the engine runs", harness.wait_status(session, "Running", 120), "Running")
    checks.expect("the page listens", session.execute_async(LISTEN), True)
    # The listeners may come in between a deep message and the one after it: what counts is a
    # dropped line and, after it, the next message, in one connection of the engine's.
    seen = harness.poll(lambda: session.execute(SEEN_AFTER_DROP, DROPPED), lambda s: bool(s and s["after"]), 60)
    checks.expect("the deep message is dropped with a line", bool(seen and seen["dropped"]), True)
    checks.expect("the message after the deep one reaches the page", bool(seen and seen["after"]), True)
    checks.expect("the next command answers",
                  invoke(session, "check_node_registered", {"nodeType": "KSampler"}), {"ok": True})


def run(binary, screenshots, display, home, checks):
    env = harness.app_environment(display, home)
    with harness.web_driver(env, os.path.join(home, "webdriver.log")) as driver_url, \
            harness.app_session(driver_url, binary, checks, loads="the page loads",
                                script_ms=harness.SCRIPT_MS) as session:
        answers_checks(session, home, checks)
        message_checks(session, home, checks)


if __name__ == "__main__":
    sys.exit(harness.main(run))
