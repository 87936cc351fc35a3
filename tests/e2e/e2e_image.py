"""The image screen in the real window: a prompt typed and generated against the test engine
(progress, the engine's image, the history drawer, Save through the save dialog, an execution
error's alert), and a generation in mock mode with no engine behind the port.

usage: e2e_image.py <ombrevia binary> <screenshot folder>
"""

import base64
import json
import os
import re
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source folder clean

import harness  # noqa: E402
import webdriver  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_ROOT = os.path.join(HERE, "..", "engine", "make_root.py")

# "XL" in the name makes the page ask for 1024 x 1024; sparse, so it takes no disk.
CHECKPOINT = "juggernautXL_e2e.safetensors"
CHECKPOINT_BYTES = 1 << 30
# Slow enough steps that the progress can be seen (20 steps).
ENGINE_KNOBS = {"step_seconds": 0.15}
FAIL_MESSAGE = "e2e sampler failure"
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
PERCENT = re.compile(r"(\d+)%$")

PROMPT = "#image-prompt"
PREVIEW = "[data-testid=image-preview]"
GENERATE = "#image-prompt ~ button"
# Copy, save and zoom lie over the shown image.
SAVE_BUTTON = f"{PREVIEW} img ~ div > button:nth-child(2)"
HISTORY_BUTTON = "header > div:last-child > button:last-child"
CLOSE_DRAWER = '[role=dialog] button[aria-label="Close"]'

PREVIEW_IMAGE = f"const i = document.querySelector('{PREVIEW} img'); return i ? i.src : null;"
DRAWER_IMAGES = ("return Array.from(document.querySelectorAll('[role=dialog] [data-group=image] img'),"
                 " (i) => i.src);")
GENERATE_STATE = ("const b = document.querySelector('section button.bg-gradient-to-r');"
                  " return b ? {text: b.textContent, disabled: b.disabled} : null;")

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


def dialogs(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as log:
        return [json.loads(line) for line in log if line.strip()]


def reload(session):
    session.execute("location.reload();")
    time.sleep(0.5)
    return harness.wait_for_page(session)


def data_url_bytes(url):
    return base64.b64decode(url.split(",", 1)[1]) if url and "," in url else b""


def image_screen(session):
    """The image screen is up: the engine is ready and the checkpoint is usable."""
    return harness.poll(lambda: session.execute(GENERATE_STATE),
                        lambda s: s is not None and not s["disabled"], 40)


def type_prompt(session, text):
    field = session.find_css(PROMPT)
    session.execute("document.querySelector(arguments[0]).select();", PROMPT)
    session.send_keys(field, text)
    return session.execute("return document.querySelector(arguments[0]).value;", PROMPT)


def generate(session, lang, prompt, screenshots, checks):
    """Types the prompt, presses Generate, and follows the preview to the shown image."""
    checks.expect(f"prompt typed ({lang})", type_prompt(session, prompt), prompt)
    session.click(session.find_css(GENERATE))
    shown = []

    def progress():
        text = session.execute(harness.TEXT_OF, PREVIEW) or ""
        if text.endswith("%") and (not shown or shown[-1] != text):
            shown.append(text)
        return text

    harness.poll(progress, lambda t: int((PERCENT.search(t) or [0, 0])[1]) > 0, 20, step_s=0.05)
    harness.screenshot(session, screenshots, f"image-generating-{lang}.png")
    checks.expect(f"Generate shows its busy state ({lang})",
                  (session.execute(GENERATE_STATE) or {}).get("disabled"), True)
    harness.poll(lambda: (progress(), session.execute(PREVIEW_IMAGE))[1],
                 lambda src: src is not None, 40, step_s=0.05)
    percents = [int(m.group(1)) for m in map(PERCENT.search, shown) if m]
    print(f"progress seen ({lang}): {percents}")
    between = [p for p in percents if 0 < p < 100]
    checks.expect(f"a progress between 0 and 100 % shows ({lang})", bool(between), True)
    src = session.execute(PREVIEW_IMAGE)
    checks.expect(f"the engine's image shows ({lang})", (src or "")[:22], "data:image/png;base64,")
    time.sleep(0.3)
    harness.screenshot(session, screenshots, f"image-result-{lang}.png")
    return src


def history_drawer(session, lang, src, count, screenshots, checks):
    session.click(session.find_css(HISTORY_BUTTON))
    images = harness.poll(lambda: session.execute(DRAWER_IMAGES), lambda i: i and len(i) >= count, 10)
    checks.expect(f"history drawer holds the image first ({lang})", (images or [None])[0] == src, True)
    checks.expect(f"history drawer holds {count} image(s) ({lang})", len(images or []), count)
    time.sleep(0.3)
    harness.screenshot(session, screenshots, f"image-history-{lang}.png")
    session.click(session.find_css(CLOSE_DRAWER))
    harness.poll(lambda: harness.dialog_text(session), lambda t: t is None, 5)


def newest_output(root):
    folder = os.path.join(root, "ComfyUI", "output")
    names = sorted(n for n in os.listdir(folder) if n.endswith(".png"))
    with open(os.path.join(folder, names[-1]), "rb") as f:
        return names[-1], f.read()


def engine_run(driver_url, binary, root, dialog_log, save_path, screenshots, checks):
    session = webdriver.new_session(driver_url, binary, ["--automation"])
    try:
        session.set_timeouts(script_ms=20000)
        checks.expect("page loads", harness.wait_for_page(session), True)
        session.execute("localStorage.setItem('comfyui_path', arguments[0]);"
                        " localStorage.setItem('i18nextLng', 'en');", root)
        checks.expect("reload with a root", reload(session), True)
        checks.expect("engine Running",
                      harness.poll(lambda: harness.status(session), lambda t: t == "Running", 40),
                      "Running")
        checks.expect("image screen with Generate enabled", bool(image_screen(session)), True)
        checks.expect("the checkpoint is the selected one",
                      session.execute("return document.querySelector('#image-model').value;"),
                      CHECKPOINT)
        time.sleep(0.3)
        harness.screenshot(session, screenshots, "image-idle-en.png")

        # 1. A generation in English; the shown image is the engine's file.
        src = generate(session, "en", "a lighthouse at dusk, e2e", screenshots, checks)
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
        before = len(dialogs(dialog_log))
        session.click(session.find_css(SAVE_BUTTON))
        harness.poll(lambda: os.path.exists(save_path) and os.path.getsize(save_path) == len(engine_png),
                     bool, 10)
        asked = dialogs(dialog_log)[before:]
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
        checks.expect("reload in Japanese", reload(session), True)
        checks.expect("image screen again", bool(image_screen(session)), True)
        placeholder = session.execute("return document.querySelector(arguments[0]).placeholder;", PROMPT)
        checks.expect("the screen's texts are Japanese",
                      any("\u3040" <= c <= "\u9fff" for c in placeholder or ""), True)
        time.sleep(0.3)
        harness.screenshot(session, screenshots, "image-idle-ja.png")
        src = generate(session, "ja", "夕暮れの灯台", screenshots, checks)
        checks.expect("the second image is the engine's newest file",
                      data_url_bytes(src) == newest_output(root)[1], True)
        history_drawer(session, "ja", src, 2, screenshots, checks)

        # 4. The engine fails a node at once. An engine that keeps a run's messages to the socket
        # of the prompt's client (the application sends none) tells only its empty queue: the
        # result fetch finds no image and says so. One that sends them to every socket reports
        # the error itself.
        knobs_path = os.path.join(root, "ComfyUI", "test_engine.json")
        for knobs, alerted in (
                ({}, "No image output found in ComfyUI history."),
                ({"client_messages_to_all": 1}, f"Execution Error: {FAIL_MESSAGE}")):
            with open(knobs_path, "w", encoding="utf-8") as out:
                json.dump({**ENGINE_KNOBS, **knobs, "fail_node": "KSampler",
                           "fail_message": FAIL_MESSAGE}, out)
            before = len(dialogs(dialog_log))
            type_prompt(session, "this one fails")
            session.click(session.find_css(GENERATE))
            alerts = harness.poll(lambda: dialogs(dialog_log)[before:], lambda a: len(a) > 0, 30)
            checks.expect(f"a failed node alerts {alerted!r}",
                          [(a.get("dialog"), a.get("message"), a.get("buttons")) for a in alerts or []],
                          [("message", alerted, "Ok")])
            checks.expect("Generate usable again after the failure",
                          bool(harness.poll(lambda: session.execute(GENERATE_STATE),
                                            lambda s: s is not None and not s["disabled"], 10)), True)
        session.close_window()
    finally:
        try:
            session.delete()
        except (OSError, webdriver.WebDriverError):
            pass


MOCK_VIDEO_PREFIX = "data:video/mp4;base64,"


def mock_run(driver_url, binary, root, screenshots, checks):
    session = webdriver.new_session(driver_url, binary, ["--automation"])
    try:
        session.set_timeouts(script_ms=20000)
        checks.expect("mock: page loads", harness.wait_for_page(session), True)
        session.execute("localStorage.setItem('comfyui_path', arguments[0]);"
                        " localStorage.setItem('i18nextLng', 'en');", root)
        checks.expect("mock: reload with a root", reload(session), True)
        checks.expect("mock: status Running (the port holder answers the probe)",
                      harness.poll(lambda: harness.status(session), lambda t: t == "Running", 40),
                      "Running")
        checks.expect("mock: image screen", bool(image_screen(session)), True)
        checks.expect("mock: prompt typed", type_prompt(session, "mock e2e prompt"), "mock e2e prompt")
        session.click(session.find_css(GENERATE))
        src = harness.poll(lambda: session.execute(PREVIEW_IMAGE), lambda s: s is not None, 20)
        # The canned answer for every non-model output file is the video fragment.
        checks.expect("mock: the canned answer shows in the preview",
                      ((src or "")[:len(MOCK_VIDEO_PREFIX)], len(src or "")), (MOCK_VIDEO_PREFIX, 258))
        stored = (session.execute_async(harness.INVOKE, "get_history", {}) or {}).get("ok") or []
        checks.expect("mock: history item under the mock prompt id",
                      [(i.get("id"), i.get("image_url") == src) for i in stored],
                      [("mock-prompt-123", True)])
        time.sleep(0.3)
        harness.screenshot(session, screenshots, "image-mock-result-en.png")
        session.close_window()
    finally:
        try:
            session.delete()
        except (OSError, webdriver.WebDriverError):
            pass


def make_root(path, checkpoints=(), config=None):
    args = [sys.executable, MAKE_ROOT, path]
    for entry in checkpoints:
        args += ["--checkpoint", entry]
    if config is not None:
        args += ["--config", json.dumps(config)]
    return subprocess.run(args, capture_output=True, text=True, check=True).stdout.strip()


def main():
    binary, screenshots = os.path.abspath(sys.argv[1]), sys.argv[2]
    checks = harness.Checks()
    if harness.port_open():
        print("FAIL port 8188 is already taken")
        return 1
    checkpoint = f"{CHECKPOINT}:{CHECKPOINT_BYTES}"
    with harness.virtual_display() as display:
        with harness.isolated_home() as home:
            root = make_root(os.path.join(home, "engine-root"), [checkpoint], ENGINE_KNOBS)
            dialog_log = os.path.join(home, "dialogs.jsonl")
            save_path = os.path.join(home, "saved-image.png")
            env = harness.app_environment(display, home)
            env.update({"OMBREVIA_TEST_DIALOG_LOG": dialog_log,
                        "OMBREVIA_TEST_DIALOG_ANSWERS": f"{save_path}\n"})
            with harness.web_driver(env, os.path.join(home, "webdriver.log")) as driver_url:
                engine_run(driver_url, binary, root, dialog_log, save_path, screenshots, checks)
            if checks.failures:
                with open(os.path.join(home, "webdriver.log"), errors="replace") as log:
                    sys.stdout.write(log.read()[-4000:])
        harness.poll(lambda: harness.port_open(), lambda taken: not taken, 15)

        failures = checks.failures
        with harness.isolated_home() as home:
            root = make_root(os.path.join(home, "engine-root"), [checkpoint])
            with open(os.path.join(root, "ComfyUI", "main.py"), "w", encoding="utf-8") as holder:
                holder.write(PORT_HOLDER)
            env = harness.app_environment(display, home)
            env["E2E_MOCK"] = "true"
            with harness.web_driver(env, os.path.join(home, "webdriver.log")) as driver_url:
                mock_run(driver_url, binary, root, screenshots, checks)
            if checks.failures > failures:
                with open(os.path.join(home, "webdriver.log"), errors="replace") as log:
                    sys.stdout.write(log.read()[-4000:])
    print(f"{checks.failures} failed")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
