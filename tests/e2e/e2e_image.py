"""The image screen in the real window: a prompt typed and generated against the test engine
(progress, the engine's image, the history drawer, Save through the save dialog), a failing node's
error text in its alert, a progress that never falls back within a run while the sampler's bar
arrives as carriage-return updates, Cancel while the prompt is on its way followed by a new
Generate, and a generation in mock mode with no engine behind the port.

usage: e2e_image.py <ombrevia binary> <screenshot folder>
"""

import base64
import json
import os
import re
import sys
import threading
import time
import urllib.request

sys.dont_write_bytecode = True  # keep the source folder clean

import feature_screens as fs  # noqa: E402
import harness  # noqa: E402
import pages  # noqa: E402
from time_factor import scaled  # noqa: E402

# "XL" in the name makes the page ask for 1024 x 1024; sparse, so it takes no disk.
CHECKPOINT = "juggernautXL_e2e.safetensors"
CHECKPOINT_BYTES = 1 << 30
# Slow enough steps that the progress can be seen (20 steps); each run is also held before its
# last step while its busy state is checked and photographed.
ENGINE_KNOBS = {"step_seconds": 0.15}
FAIL_MESSAGE = "e2e sampler failure"
# Characters of the prompt cancelled on its way, a long trip to the engine; the engine holds it
# besides, so that its answer comes after the interrupt's however loaded the machine is.
LARGE_PROMPT_CHARS = 4_000_000
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
PERCENT = re.compile(r"(\d+)%$")

ENGINE = "http://127.0.0.1:8188"

PREVIEW = pages.ImageScreen.PREVIEW

# Every percentage the preview shows, as one list per generation, noted at each change of the
# page (the driver's polls would miss the short ones).
WATCH_PROGRESS = """
const selector = arguments[0];
const runs = window.__progressRuns = [];
let current = null;
const look = () => {
  const preview = document.querySelector(selector);
  const m = /(\\d+)%$/.exec((preview && preview.textContent) || "");
  if (!m) { current = null; return; }
  if (current === null) { current = []; runs.push(current); }
  const value = Number(m[1]);
  if (current[current.length - 1] !== value) current.push(value);
};
new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
look();
"""
PROGRESS_RUNS = "return window.__progressRuns || null;"

# Cancel pressed while the first prompt is still on its way, then Generate again with another
# prompt as soon as the screen allows it.
CANCEL_THEN_GENERATE = pages.script("""
const done = arguments[arguments.length - 1];
const [first, second, promptNames, generateNames, cancelNames] = arguments;
const area = e2eFind(document, "textbox", promptNames, "exact")[0];
const generate = () => e2eFind(document, "button", generateNames, "exact")[0];
const cancel = () => e2eFind(document, "button", cancelNames, "exact")[0] || null;
const setText = (text) => {
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set.call(area, text);
  area.dispatchEvent(new Event("input", { bubbles: true }));
};
const until = async (test) => {
  const end = performance.now() + 60000;
  while (!test()) {
    if (performance.now() > end) return false;
    await new Promise((r) => setTimeout(r, 2));
  }
  return true;
};
(async () => {
  setText(first);
  await until(() => area.value === first);
  const logged = (window.__app_logs || []).length;
  generate().click();
  if (!(await until(() => cancel() !== null))) return done({ error: "no Cancel button" });
  cancel().click();
  if (!(await until(() => !generate().disabled))) return done({ error: "Cancel did not end the run" });
  const acceptedEarly = (window.__app_logs || []).slice(logged).some((l) => l.includes("Prompt accepted!"));
  setText(second);
  await until(() => area.value === second);
  const pressedAt = performance.now();
  generate().click();
  const generating = await until(() => generate().disabled);
  // How long the cancelled prompt's answer came after the new press, for the run's output.
  const late = (l) => l.includes("was accepted after its generation was cancelled");
  await until(() => (window.__app_logs || []).slice(logged).some(late));
  done({ acceptedEarly, generating, lateAnswerMs: Math.round(performance.now() - pressedAt) });
})();
""")

# A stand-in that only holds the engine port open: every generation answer must come from the
# application's mock mode.
PORT_HOLDER = """import socket, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 8188))
s.listen(16)
print("port holder listening", flush=True)
while True:
    c, _ = s.accept()
    c.close()
"""


def data_url_bytes(url):
    return base64.b64decode(url.split(",", 1)[1]) if url and "," in url else b""


def image_screen(session):
    """The image screen is up: the engine is ready and the checkpoint is usable."""
    return harness.poll(pages.ImageScreen(session).generate_state,
                        lambda s: s is not None and not s["disabled"], 90)


def type_prompt(session, text):
    screen = pages.ImageScreen(session)
    field = screen.prompt()
    screen.read(field, "e.select();")
    session.send_keys(field, text)
    return screen.read(field, "return e.value;")


def watch_progress(session):
    """Starts noting the preview's percentages; again after every reload."""
    session.execute(WATCH_PROGRESS, PREVIEW)


def rising(values):
    return all(a <= b for a, b in zip(values, values[1:]))


def check_last_run_progress(session, what, checks):
    """The percentages the last generation showed: never falling, some between 0 and 100."""
    runs = session.execute(PROGRESS_RUNS) or [[]]
    shown = runs[-1]
    print(f"progress shown ({what}): {shown}")
    checks.expect(f"the progress never falls within the run ({what})", rising(shown), True)
    checks.expect(f"a progress between 0 and 100 % shows ({what})", any(0 < p < 100 for p in shown), True)
    return shown


def generate(session, root, knobs, lang, prompt, screenshots, checks):
    """Types the prompt, presses Generate with the engine's `knobs`, and follows the preview to
    the shown image. The run is held before its last step while it is photographed busy."""
    set_knobs(root, {**knobs, "hold": 1})
    checks.expect(f"prompt typed ({lang})", type_prompt(session, prompt), prompt)
    session.click(pages.ImageScreen(session).generate())
    harness.poll(lambda: pages.ImageScreen(session).preview_text(),
                 lambda t: int((PERCENT.search(t) or [0, 0])[1]) > 0, 60, step_s=0.05)
    checks.expect(f"the run is held before its last step ({lang})", bool(fs.held_run(prompt)), True)
    harness.screenshot(session, screenshots, f"image-generating-{lang}.png")
    checks.expect(f"Generate shows its busy state ({lang})",
                  (pages.ImageScreen(session).generate_state() or {}).get("disabled"), True)
    set_knobs(root, knobs)
    harness.poll(lambda: pages.ImageScreen(session).preview_image(), lambda src: src is not None, 60, step_s=0.05)
    check_last_run_progress(session, lang, checks)
    src = pages.ImageScreen(session).preview_image()
    checks.expect(f"the engine's image shows ({lang})", (src or "")[:22], "data:image/png;base64,")
    time.sleep(0.3)
    harness.screenshot(session, screenshots, f"image-result-{lang}.png")
    return src


def history_drawer(session, lang, src, count, screenshots, checks):
    session.click(pages.Header(session).history())
    # The tiles show thumbnails: each names its entry, whose stored image is compared.
    images = harness.poll(pages.HistoryDrawer(session).image_tiles, lambda i: i and len(i) >= count, 30) or []
    stored = {i.get("id"): i.get("image_url")
              for i in (session.execute_async(harness.INVOKE, "get_history", {}) or {}).get("ok") or []}
    checks.expect(f"history drawer holds the image first ({lang})",
                  bool(images) and stored.get(images[0]["entry"]) == src, True)
    checks.expect(f"history drawer holds {count} image(s) ({lang})", len(images), count)
    checks.expect(f"history drawer tiles show their pictures ({lang})",
                  all(0 < i["width"] <= 2 * 200 for i in images), True)
    time.sleep(0.3)
    harness.screenshot(session, screenshots, f"image-history-{lang}.png")
    harness.close_drawer(session)


def newest_output(root):
    folder = os.path.join(root, "ComfyUI", "output")
    names = sorted(n for n in os.listdir(folder) if n.endswith(".png"))
    with open(os.path.join(folder, names[-1]), "rb") as f:
        return names[-1], f.read()


def engine_output_of(root, prompt_id):
    """The bytes of the image the engine's history names for the prompt."""
    with urllib.request.urlopen(f"{ENGINE}/history/{prompt_id}", timeout=scaled(10)) as answer:
        entry = json.loads(answer.read()).get(prompt_id) or {}
    images = [i for node in (entry.get("outputs") or {}).values() for i in node.get("images") or []]
    if not images:
        return b""
    path = os.path.join(root, "ComfyUI", "output", images[0].get("subfolder") or "", images[0]["filename"])
    with open(path, "rb") as f:
        return f.read()


def engine_idle():
    """Whether the engine has nothing running or waiting."""
    with urllib.request.urlopen(f"{ENGINE}/queue", timeout=scaled(10)) as answer:
        queue = json.loads(answer.read())
    return not queue.get("queue_running") and not queue.get("queue_pending")


def set_knobs(root, knobs):
    fs.set_knobs(root, knobs)


def release_prompts_when_held(root, count, deadline_s=120):
    """Clears the engine's hold of prompts once `count` of them wait there (or by the deadline)."""
    try:
        harness.poll(lambda: fs.engine_state()["held_prompts"], lambda n: n >= count, deadline_s)
    finally:
        set_knobs(root, ENGINE_KNOBS)


def stored_history(session):
    return (session.execute_async(harness.INVOKE, "get_history", {}) or {}).get("ok") or []


def engine_run(driver_url, binary, root, dialog_log, save_path, screenshots, checks):
    with harness.app_session(driver_url, binary, checks, script_ms=harness.SCRIPT_MS) as session:
        harness.start_with_root(session, root, checks, language="en")
        checks.expect("engine Running", harness.wait_status(session, "Running"), "Running")
        checks.expect("image screen with Generate enabled", bool(image_screen(session)), True)
        watch_progress(session)
        checks.expect("the checkpoint is the selected one",
                      pages.ImageScreen(session).read(pages.ImageScreen(session).model_select(), "return e.value;"),
                      CHECKPOINT)
        time.sleep(0.3)
        harness.screenshot(session, screenshots, "image-idle-en.png")

        # 1. A generation in English; the shown image is the engine's file.
        src = generate(session, root, ENGINE_KNOBS, "en", "a lighthouse at dusk, e2e", screenshots, checks)
        name, engine_png = newest_output(root)
        print(f"engine output: {name}")
        checks.expect("the shown image is the engine's file", data_url_bytes(src) == engine_png, True)
        stored = (session.execute_async(harness.INVOKE, "get_history", {}) or {}).get("ok") or []
        checks.expect("the history store holds it first",
                      (stored[:1] or [{}])[0].get("image_url") == src and
                      stored[0].get("prompt") == "a lighthouse at dusk, e2e", True)
        checks.expect("stored size is the XL base", [(stored[:1] or [{}])[0].get(k) for k in
                                                     ("width", "height")], [1024, 1024])
        history_drawer(session, "en", src, 1, screenshots, checks)

        # 2. Save, through the save dialog's test double.
        before = len(harness.dialog_questions(dialog_log))
        session.click(pages.ImageScreen(session).save())
        harness.poll(lambda: os.path.exists(save_path) and os.path.getsize(save_path) == len(engine_png),
                     bool, 30)
        asked = harness.dialog_questions(dialog_log)[before:]
        checks.expect("Save opens the save dialog with the PNG filter",
                      [(a.get("dialog"), a.get("filters")) for a in asked],
                      [("save", [{"name": "Image", "extensions": ["png"]}])])
        default = (asked[:1] or [{}])[0].get("defaultPath") or ""
        checks.expect("its default name is generated_<ms>.png",
                      default.startswith("generated_") and default.endswith(".png")
                      and default[10:-4].isdigit(), True)
        saved = open(save_path, "rb").read() if os.path.exists(save_path) else b""
        checks.expect("the saved file is a PNG", saved[:8], PNG_SIGNATURE)
        checks.expect("the saved file holds the engine's bytes", saved == engine_png, True)

        # 3. Japanese: idle screen, a second generation, both items in the drawer.
        session.execute("localStorage.setItem('i18nextLng', 'ja');")
        checks.expect("reload in Japanese", harness.reload(session), True)
        checks.expect("image screen again", bool(image_screen(session)), True)
        watch_progress(session)
        placeholder = pages.ImageScreen(session).read(pages.ImageScreen(session).prompt(), "return e.placeholder;")
        checks.expect("the screen's texts are Japanese",
                      any("\u3040" <= c <= "\u9fff" for c in placeholder or ""), True)
        time.sleep(0.3)
        harness.screenshot(session, screenshots, "image-idle-ja.png")
        src = generate(session, root, ENGINE_KNOBS, "ja", "夕暮れの灯台", screenshots, checks)
        checks.expect("the second image is the engine's newest file",
                      data_url_bytes(src) == newest_output(root)[1], True)
        history_drawer(session, "ja", src, 2, screenshots, checks)

        # 4. The engine fails a node: its own error text is the one alert.
        set_knobs(root, {**ENGINE_KNOBS, "fail_node": "KSampler", "fail_message": FAIL_MESSAGE})
        before = len(harness.dialog_questions(dialog_log))
        logged = len(harness.app_logs(session))
        type_prompt(session, "this one fails")
        session.click(pages.ImageScreen(session).generate())
        alerts = harness.poll(lambda: harness.dialog_questions(dialog_log)[before:], lambda a: len(a) > 0, 60)
        checks.expect("a failed node alerts its error text",
                      [(a.get("dialog"), a.get("message"), a.get("buttons")) for a in alerts or []],
                      [("message", f"Execution Error: {FAIL_MESSAGE}", "Ok")])
        checks.expect("Generate usable again after the failure",
                      bool(harness.poll(pages.ImageScreen(session).generate_state,
                                        lambda s: s is not None and not s["disabled"], 30)), True)
        accepted = [line for line in harness.app_logs(session)[logged:] if "Prompt accepted! ID: " in line]
        failed_id = accepted[0].split("ID: ", 1)[1].split(".", 1)[0] if accepted else None
        time.sleep(0.3)
        harness.screenshot(session, screenshots, "image-failed-node-ja.png")

        # 5. The sampler's bar as tqdm writes it to a pipe (carriage-return updates), slowly: the
        # shown progress rises through the run and never falls back.
        src = generate(session, root, {**ENGINE_KNOBS, "tqdm_cr": 1}, "ja-cr", "a harbour at night", screenshots,
                       checks)
        checks.expect("the carriage-return run's image is the engine's newest file",
                      data_url_bytes(src) == newest_output(root)[1], True)

        # 6. Cancel while the prompt is on its way, then Generate: the new run is followed to its
        # own image and nothing fails. The engine holds each prompt it gets until the second has
        # come, so the first is answered only after the cancel has ended its run.
        set_knobs(root, {**ENGINE_KNOBS, "hold_prompts": 1})
        releaser = threading.Thread(target=release_prompts_when_held, args=(root, 2), daemon=True)
        releaser.start()
        before = len(harness.dialog_questions(dialog_log))
        logged = len(harness.app_logs(session))
        large = "a cancelled prompt " + "x" * LARGE_PROMPT_CHARS
        pressed = session.execute_async(CANCEL_THEN_GENERATE, large, "the prompt after a cancel",
                                        pages.names("generator.generate"),
                                        pages.names("generator.generate", "generator.generating"),
                                        pages.names("generator.cancel"))
        releaser.join(scaled(120))
        print(f"cancel then generate: {pressed}")
        checks.expect("Cancel ended the first run before its prompt was accepted, Generate started anew",
                      {k: (pressed or {}).get(k) for k in ("acceptedEarly", "generating")},
                      {"acceptedEarly": False, "generating": True})
        src = harness.poll(lambda: pages.ImageScreen(session).preview_image(), lambda s: s is not None, 120, step_s=0.1)
        lines = harness.app_logs(session)[logged:]
        late = [line for line in lines if "was accepted after its generation was cancelled" in line]
        checks.expect("the cancelled prompt's late answer is set aside", len(late), 1)
        newest = (stored_history(session)[:1] or [{}])[0]
        checks.expect("the new run's item is stored under its own prompt",
                      (newest.get("prompt"), newest.get("image_url") == src), ("the prompt after a cancel", True))
        checks.expect("the new run shows its own prompt's image",
                      bool(src) and data_url_bytes(src) == engine_output_of(root, newest.get("id")), True)
        checks.expect("no alert after cancel and Generate", harness.dialog_questions(dialog_log)[before:], [])
        time.sleep(0.3)
        harness.screenshot(session, screenshots, "image-cancel-then-generate-ja.png")

        # The cancelled prompt still runs (it reached the engine after the interrupt); let it end
        # before the application goes.
        checks.expect("the engine's queue runs empty", bool(harness.poll(engine_idle, bool, 120)), True)

        # The failed prompt's final "executing" started no result fetch.
        fetched = [line for line in harness.app_logs(session) if f"Fetching history for ID: {failed_id} " in line]
        checks.expect("the failed prompt's final message started no fetch", (failed_id is not None, fetched),
                      (True, []))


MOCK_VIDEO_PREFIX = "data:video/mp4;base64,"


def mock_run(driver_url, binary, root, screenshots, checks):
    with harness.app_session(driver_url, binary, checks, loads="mock: page loads",
                             script_ms=harness.SCRIPT_MS) as session:
        harness.start_with_root(session, root, checks, language="en", what="mock: reload with a root")
        checks.expect("mock: status Running (the port holder answers the probe)",
                      harness.wait_status(session, "Running"), "Running")
        checks.expect("mock: image screen", bool(image_screen(session)), True)
        checks.expect("mock: prompt typed", type_prompt(session, "mock e2e prompt"), "mock e2e prompt")
        session.click(pages.ImageScreen(session).generate())
        src = harness.poll(lambda: pages.ImageScreen(session).preview_image(), lambda s: s is not None, 60)
        # The canned answer for every non-model output file is the video fragment.
        checks.expect("mock: the canned answer shows in the preview",
                      ((src or "")[:len(MOCK_VIDEO_PREFIX)], len(src or "")), (MOCK_VIDEO_PREFIX, 258))
        stored = (session.execute_async(harness.INVOKE, "get_history", {}) or {}).get("ok") or []
        checks.expect("mock: history item under the mock prompt id",
                      [(i.get("id"), i.get("image_url") == src) for i in stored],
                      [("mock-prompt-123", True)])
        time.sleep(0.3)
        harness.screenshot(session, screenshots, "image-mock-result-en.png")


def run(binary, screenshots, display, home, checks):
    checkpoint = f"--checkpoint={CHECKPOINT}:{CHECKPOINT_BYTES}"
    root = harness.make_root(home, checkpoint, config=ENGINE_KNOBS)
    dialog_log = os.path.join(home, "dialogs.jsonl")
    save_path = os.path.join(home, "saved-image.png")
    env = harness.app_environment(display, home)
    env.update({"OMBREVIA_TEST_DIALOG_LOG": dialog_log,
                "OMBREVIA_TEST_DIALOG_ANSWERS": f"{save_path}\n"})
    with harness.web_driver(env, os.path.join(home, "webdriver.log")) as driver_url:
        engine_run(driver_url, binary, root, dialog_log, save_path, screenshots, checks)
    harness.poll(lambda: harness.port_open(), lambda taken: not taken, 60)

    # Mock mode, in a home of its own; its driver log lies beside the first one.
    mock_home = os.path.join(home, "mock")
    root = harness.make_root(mock_home, checkpoint)
    with open(os.path.join(root, "ComfyUI", "main.py"), "w", encoding="utf-8") as holder:
        holder.write(PORT_HOLDER)
    env = harness.app_environment(display, mock_home)
    env["E2E_MOCK"] = "true"
    with harness.web_driver(env, os.path.join(home, "mock-webdriver.log")) as driver_url:
        mock_run(driver_url, binary, root, screenshots, checks)


if __name__ == "__main__":
    sys.exit(harness.main(run))
