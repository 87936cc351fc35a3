"""The shell's plug-ins in the real window: the permission check, the HTTP allow-list against
local servers, the dialogs through their test double, and addresses handed to a recorded
default handler.

usage: e2e_plugins.py <ombrevia binary>
"""

import json
import os
import sys
import time

sys.dont_write_bytecode = True  # keep the source folder clean

import harness  # noqa: E402
import pages  # noqa: E402

CATALOGUE_ANSWER = {"items": [{"id": 456125, "name": "Juggernaut XL v9"}], "metadata": {}}


# The page's fetchJson, step by step.
FETCH = """
const done = arguments[arguments.length - 1];
const invoke = window.ombrevia.invoke;
(async () => {
  const rid = await invoke("plugin:http|fetch", { method: "GET", url: arguments[0] });
  const head = await invoke("plugin:http|fetch_send", { rid });
  const body = await invoke("plugin:http|fetch_read_body", { rid });
  const again = await invoke("plugin:http|fetch_read_body", { rid }).catch((e) => e);
  return { status: head.status, url: head.url, rid: head.rid === rid,
           type: head.headers.find(([name]) => name.toLowerCase() === "content-type")?.[1],
           json: JSON.parse(body), again };
})().then((value) => done({ ok: value }), (error) => done({ err: String(error) }));
"""

CONFIRM = """
const done = arguments[arguments.length - 1];
const answer = window.confirm("Restart the engine?");
const isPromise = answer instanceof Promise;
answer.then((value) => done({ isPromise, value }), (error) => done({ err: error }));
"""

EVENTS = """
const done = arguments[arguments.length - 1];
const seen = [];
window.ombrevia.listen("page-ping", (e) => {
  seen.push(e.payload);
  if (seen.length === 3) done(seen);
}).then(async () => {
  for (const n of [1, 2, 3])
    await window.ombrevia.invoke("plugin:event|emit", { event: "page-ping", payload: { n } });
});
"""

ADD_LINK = """
const link = document.createElement("a");
link.id = "e2e-blank-link";
link.href = arguments[0];
link.target = "_blank";
link.textContent = "outside";
link.style.cssText = "position:fixed;top:0;left:0;z-index:2147483647;padding:20px;background:#fff";
document.body.appendChild(link);
"""


class RecordingServer(harness.LocalServer):
    """A local HTTP server that answers every GET with JSON and remembers the paths asked."""

    def __init__(self, answer):
        paths = self.paths = []

        class Handler(harness.QuietHandler):
            def do_GET(self):
                paths.append(self.path)
                self.send_body("application/json", json.dumps(answer).encode())

        super().__init__(Handler)


def install_default_handler(env, home):
    """A desktop entry that records each address it is given, chosen for http, https, mailto
    and tel in the isolated home's mimeapps list (which is where GIO looks)."""
    opened = os.path.join(home, "opened.txt")
    script = os.path.join(home, "record-open.sh")
    with open(script, "w") as out:
        out.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{opened}'\n")
    os.chmod(script, 0o755)
    applications = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(applications, exist_ok=True)
    schemes = ["http", "https", "mailto", "tel"]
    with open(os.path.join(applications, "ombrevia-test-opener.desktop"), "w") as out:
        out.write("[Desktop Entry]\nType=Application\nName=Recorded opener\nNoDisplay=true\n"
                  f"Exec={script} %u\n"
                  "MimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
    os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as out:
        out.write("[Default Applications]\n")
        for s in schemes:
            out.write(f"x-scheme-handler/{s}=ombrevia-test-opener.desktop\n")
    return opened


def read_lines(path):
    try:
        with open(path) as lines:
            return [line.rstrip("\n") for line in lines]
    except FileNotFoundError:
        return []


def wait_for_lines(path, count, deadline_s=30):
    return harness.poll(lambda: read_lines(path), lambda lines: len(lines) >= count, deadline_s)


def permission_checks(session, catalogue, outside, checks):
    invoke = lambda key, args: session.execute_async(harness.INVOKE, key, args)  # noqa: E731
    checks.expect("the page is told the configured addresses",
                  session.execute("return window.ombrevia.config.addresses.modelCatalogue"),
                  catalogue.base)

    url = catalogue.base + "/api/v1/models?limit=12&query=&types=Checkpoint&nsfw=false"
    checks.expect("a fetch of the configured catalogue succeeds",
                  session.execute_async(FETCH, url),
                  {"ok": {"status": 200, "url": url, "rid": True, "type": "application/json",
                          "json": CATALOGUE_ANSWER, "again": "no request with id 1"}})
    checks.expect("the catalogue was asked once", catalogue.paths,
                  ["/api/v1/models?limit=12&query=&types=Checkpoint&nsfw=false"])

    for refused in (outside.base + "/api/v1/models", "http://127.0.0.1:8188/object_info"):
        checks.expect(f"a fetch of {refused} is refused",
                      invoke("plugin:http|fetch", {"method": "GET", "url": refused}),
                      {"err": f"url not allowed on the configured scope: {refused}"})
    checks.expect("the refused server saw no request", outside.paths, [])

    for key, args, text in [
        ("plugin:dialog|confirm", {"message": "x"}, "Command plugin:dialog|confirm not allowed by ACL"),
        ("plugin:shell|execute", {}, "Command plugin:shell|execute not allowed by ACL"),
        ("plugin:fs|read_file", {"path": "/etc/hosts"},
         "plugin:fs|read_file is not available in this application"),
        ("plugin:opener|open_url", {"url": "file:///etc/hosts"},
         "Not allowed to open url file:///etc/hosts"),
        ("plugin:shell|open", {"path": "file:///etc/hosts"},
         "Not allowed to open url file:///etc/hosts"),
    ]:
        checks.expect(f"{key} is refused", invoke(key, args), {"err": text})


def dialog_checks(session, dialog_log, save_path, checks):
    checks.expect("alert returns at once", session.execute("alert('Saved!'); return 'after';"),
                  "after")
    checks.expect("confirm answers a promise of Yes", session.execute_async(CONFIRM),
                  {"isPromise": True, "value": True})
    checks.expect("a yes/no question answered No",
                  session.execute_async(harness.INVOKE, "plugin:dialog|message", {
                      "message": "Delete this model?", "title": "Installed", "kind": "warning",
                      "buttons": "YesNo"}),
                  {"ok": False})
    checks.expect("the save dialog answers the chosen path",
                  session.execute_async(harness.INVOKE, "plugin:dialog|save", {
                      "filters": [{"name": "PNG image", "extensions": ["png"]}],
                      "defaultPath": "ombrevia_1.png"}),
                  {"ok": save_path})
    checks.expect("a cancelled save dialog answers null",
                  session.execute_async(harness.INVOKE, "plugin:dialog|save", {}), {"ok": None})
    asked = [json.loads(line) for line in wait_for_lines(dialog_log, 5)]
    checks.expect("each question reached the dialog layer, in order", asked, [
        {"dialog": "message", "message": "Saved!", "title": None, "kind": "info", "buttons": "Ok"},
        {"dialog": "message", "message": "Restart the engine?", "title": None, "kind": "info",
         "buttons": "YesNo"},
        {"dialog": "message", "message": "Delete this model?", "title": "Installed",
         "kind": "warning", "buttons": "YesNo"},
        {"dialog": "save", "title": None, "defaultPath": "ombrevia_1.png",
         "filters": [{"name": "PNG image", "extensions": ["png"]}]},
        {"dialog": "save", "title": None, "defaultPath": None, "filters": []},
    ])


def opener_checks(session, display, opened, checks):
    checks.expect("events the page emits reach its own listeners, in order",
                  session.execute_async(EVENTS), [{"n": 1}, {"n": 2}, {"n": 3}])

    address = "https://example.com/docs?lang=en"
    checks.expect("openUrl of an https address is answered",
                  session.execute_async(harness.INVOKE, "plugin:opener|open_url",
                                        {"url": address, "with": None}), {"ok": None})
    checks.expect("the default handler got the address", wait_for_lines(opened, 1), [address])

    link = "https://example.org/blank-target"
    session.execute(ADD_LINK, link)
    session.click(pages.Screen(session).get("link", "outside"))
    wait_for_lines(opened, 2)
    time.sleep(1.0)  # room for a second, wrong, opening
    checks.expect("a _blank link opens once in the default handler", read_lines(opened),
                  [address, link])
    checks.expect("the page stays where it was", session.url().startswith(harness.ORIGIN), True)
    checks.expect("no other window opened", [w[0] for w in harness.shown_windows(display)],
                  ["Ombrevia"])


def run(binary, screenshots, display, home, checks):
    catalogue = RecordingServer(CATALOGUE_ANSWER)
    outside = RecordingServer({"outside": True})
    try:
        env = harness.app_environment(display, home)
        opened = install_default_handler(env, home)
        dialog_log = os.path.join(home, "dialogs.jsonl")
        save_path = os.path.join(home, "chosen", "ombrevia_1.png")
        env.update({
            "OMBREVIA_MODEL_CATALOGUE_URL": catalogue.base,
            "OMBREVIA_TEST_DIALOG_LOG": dialog_log,
            "OMBREVIA_TEST_DIALOG_ANSWERS": f"yes\nno\n{save_path}\ncancel\n",
        })
        with harness.web_driver(env, os.path.join(home, "webdriver.log")) as driver_url, \
                harness.app_session(driver_url, binary, checks, loads="the page loads",
                                    script_ms=harness.SCRIPT_MS) as session:
            permission_checks(session, catalogue, outside, checks)
            dialog_checks(session, dialog_log, save_path, checks)
            opener_checks(session, display, opened, checks)
    finally:
        catalogue.close()
        outside.close()


if __name__ == "__main__":
    sys.exit(harness.main(run, free_port=False))
