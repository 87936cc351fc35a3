"""The image screen in the real window: a prompt typed and generated against the test engine
(progress, the engine's image, the history drawer, Save through the save dialog, an execution
error's alert), and a generation in mock mode with no engine behind the port.

usage: e2e_image.py <ombrevia binary> <screenshot folder>
"""

import base64
import json
import os
import re
import sys
import time

sys.dont_write_bytecode = True  # keep the source folder clean

import harness  # noqa: E402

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
    progress, shown = harness.recorder(lambda: session.execute(harness.TEXT_OF, PREVIEW) or "",
                                       keep=lambda text: text.endswith("%"))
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
    session.click(session.find_css(harness.HISTORY_BUTTON))
    images = harness.poll(lambda: session.execute(DRAWER_IMAGES), lambda i: i and len(i) >= count, 10)
    checks.expect(f"history drawer holds the image first ({lang})", (images or [None])[0] == src, True)
    checks.expect(f"history drawer holds {count} image(s) ({lang})", len(images or []), count)
    time.sleep(0.3)
    harness.screenshot(session, screenshots, f"image-history-{lang}.png")
    harness.close_drawer(session)


def newest_output(root):
    folder = os.path.join(root, "ComfyUI", "output")
    names = sorted(n for n in os.listdir(folder) if n.endswith(".png"))
    with open(os.path.join(folder, names[-1]), "rb") as f:
        return names[-1], f.read()


def engine_run(driver_url, binary, root, dialog_log, save_path, screenshots, checks):
    with harness.app_session(driver_url, binary, checks) as session:
        harness.start_with_root(session, root, checks, language="en")
        checks.expect("engine Running", harness.wait_status(session, "Running"), "Running")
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
        before = len(harness.dialog_questions(dialog_log))
        session.click(session.find_css(SAVE_BUTTON))
        harness.poll(lambda: os.path.exists(save_path) and os.path.getsize(save_path) == len(engine_png),
                     bool, 10)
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
            before = len(harness.dialog_questions(dialog_log))
            type_prompt(session, "this one fails")
            session.click(session.find_css(GENERATE))
            alerts = harness.poll(lambda: harness.dialog_questions(dialog_log)[before:], lambda a: len(a) > 0, 30)
            checks.expect(f"a failed node alerts {alerted!r}",
                          [(a.get("dialog"), a.get("message"), a.get("buttons")) for a in alerts or []],
                          [("message", alerted, "Ok")])
            checks.expect("Generate usable again after the failure",
                          bool(harness.poll(lambda: session.execute(GENERATE_STATE),
                                            lambda s: s is not None and not s["disabled"], 10)), True)


MOCK_VIDEO_PREFIX = "data:video/mp4;base64,"


def mock_run(driver_url, binary, root, screenshots, checks):
    with harness.app_session(driver_url, binary, checks, loads="mock: page loads") as session:
        harness.start_with_root(session, root, checks, language="en", what="mock: reload with a root")
        checks.expect("mock: status Running (the port holder answers the probe)",
                      harness.wait_status(session, "Running"), "Running")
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
    harness.poll(lambda: harness.port_open(), lambda taken: not taken, 15)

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
