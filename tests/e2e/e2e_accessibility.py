"""The page for a person at the keyboard and for weak eyes, in the real window against the test
engine: axe-core run on every screen, both drawers, the waiting card and the zoom view, in English
and in Japanese, failing on any violation of impact moderate or above; <html lang> following the
shown language; the drawers and the zoom view taking the focus when they open, keeping Tab inside,
closing on Escape and giving the focus back to what opened them; the controls that show on hover
reached by Tab and shown once they hold the focus; the console's log scrolled from the keyboard.

usage: e2e_accessibility.py <ombrevia binary> <screenshot folder>
"""

import base64
import os
import re
import sys
import time

sys.dont_write_bytecode = True  # keep the source folder clean

import axe_audit  # noqa: E402
import e2e_models as models  # noqa: E402
import feature_screens as fs  # noqa: E402
import harness  # noqa: E402
import webdriver  # noqa: E402

TAB, ENTER, ESCAPE, SHIFT, PAGE_DOWN = "\ue004", "\ue007", "\ue00c", "\ue008", "\ue00f"

# The sidebar's buttons, top to bottom.
TAB_INDEX = {"image": 0, "music": 1, "voice": 2, "video": 3, "models": 4, "settings": 5}
NAV_BUTTON = "return document.querySelectorAll('nav button')[arguments[0]];"

KNOBS = {"step_seconds": 0.02}
IMAGE_CHECKPOINT = "dreamshaper_e2e.safetensors"
VIDEO_CHECKPOINT = "realisticVisionV60B1_v51VAE.safetensors"
GIB = 1 << 30
# Where the music, voice and video readiness checks look for their models.
MODEL_FILES = {
    ("models", "LLavacheckpoints", "files_for_audioldm2", "model_index.json"): 0,
    ("models", "parler_tts", "parler-tts-mini-v1", "config.json"): 0,
    ("models", "checkpoints", VIDEO_CHECKPOINT): 64 << 20,
    ("models", "animatediff_models", "v3_sd15_mm.ckpt"): 64 << 20,
}
VIDEO_EXTENSIONS = ("ComfyUI-AnimateDiff-Evolved", "ComfyUI-VideoHelperSuite")
PROMPT = "a lighthouse on a cliff at dusk"

# A second of silence, and a few bytes that stand for a clip the player will not decode.
SILENT_WAV = base64.b64encode(
    b"RIFF" + (36 + 16000).to_bytes(4, "little") + b"WAVEfmt " + (16).to_bytes(4, "little")
    + (1).to_bytes(2, "little") + (1).to_bytes(2, "little") + (8000).to_bytes(4, "little")
    + (16000).to_bytes(4, "little") + (2).to_bytes(2, "little") + (16).to_bytes(2, "little")
    + b"data" + (16000).to_bytes(4, "little") + bytes(16000)).decode()
MEDIA_ITEMS = [
    {"id": "a11y-music-1", "prompt": "calm piano over rain", "item_type": "music",
     "audio_url": f"data:audio/wav;base64,{SILENT_WAV}"},
    {"id": "a11y-voice-1", "prompt": "Good evening, and welcome.", "item_type": "voice",
     "negative_prompt": "A calm voice.", "audio_url": f"data:audio/wav;base64,{SILENT_WAV}"},
    {"id": "video_1712345678901", "prompt": "waves at night", "item_type": "video",
     "video_url": "data:video/mp4;base64,AAAAIGZ0eXBpc29t"},
    {"id": "a11y-music-2", "prompt": "a clip that never arrived", "item_type": "music"},
]

DIALOG = "[role=dialog][aria-modal=true]"
DIALOGS_OPEN = f"return document.querySelectorAll('{DIALOG}').length;"
FOCUS_IN_DIALOG = f"const a = document.activeElement; return !!a && !!a.closest('{DIALOG}');"
FOCUS_IS = "return document.activeElement === arguments[0];"
HTML_LANG = "return document.documentElement.lang;"
TWO_FRAMES = ("const done = arguments[arguments.length - 1];"
              " requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")

# How much of an element shows: the product of its own and its ancestors' opacities, 0 when it
# or one of them is not displayed.
SHOWN = """
let e = arguments[0], shown = 1;
if (!e || e.getClientRects().length === 0) return 0;
for (; e; e = e.parentElement) {
  const style = getComputedStyle(e);
  if (style.visibility === "hidden") return 0;
  shown *= Number(style.opacity);
}
return shown;
"""

# The controls drawn over a picture, each found from the document: (what, script that answers
# the control, script that answers the part that must show when it holds the focus).
PREVIEW_BUTTONS = "document.querySelectorAll('[data-testid=image-preview] button')"
HISTORY_TILE = f"document.querySelector('{DIALOG} [data-group=image] li')"
MODEL_CARD = "document.querySelector('main li')"


def element(session, script, *args):
    """The id of the element that the script answers, or None."""
    found = session.execute(script, *args)
    return found[webdriver.ELEMENT_KEY] if found else None


def ref(element_id):
    """An element as a page script takes it."""
    return {webdriver.ELEMENT_KEY: element_id}


class Window:
    """The real window with the audit, the checks and the screenshots of this run."""

    def __init__(self, session, screenshots, checks):
        self.s = session
        self.page = fs.Page(session, screenshots)
        self.audit = axe_audit.Audit(session)
        self.screenshots = screenshots
        self.checks = checks
        self.failing = []

    def settle(self):
        time.sleep(0.3)  # transitions of 150 ms end
        self.s.execute_async(TWO_FRAMES)

    def audit_both(self, name, enter=None, leave=None):
        """The state `enter` brings about, audited in the shown language and in the other; `leave`
        undoes it, so that the header's switch can be reached between the two."""
        first = self.page.language()
        for lang in (first, "ja" if first == "en" else "en"):
            self.page.use_language(lang)
            if enter:
                enter()
            self.settle()
            state = f"{name} ({lang})"
            self.checks.expect(f"<html lang> says the shown language: {state}", self.s.execute(HTML_LANG), lang)
            self.failing += [(state, v["id"]) for v in self.audit.run(state)]
            slug = re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")
            harness.screenshot(self.s, self.screenshots, f"a11y-{slug}-{lang}.png")
            if leave:
                leave()

    def open_tab(self, tab):
        self.s.click(element(self.s, NAV_BUTTON, TAB_INDEX[tab]))
        # The pointer leaves the sidebar, whose tooltip would stand in the audited page.
        self.s.execute("document.activeElement && document.activeElement.blur();")
        self.s.click(self.s.find_css("main"))

    def wait_main(self, *texts, deadline_s=60):
        read = lambda: self.s.execute(harness.TEXT_OF, "main") or ""  # noqa: E731
        return harness.poll(read, lambda t: any(x in t for x in texts), deadline_s)

    def keyboard_open(self, opener):
        """`opener` focused and pressed with Enter; answers whether a modal dialog opened."""
        self.s.execute("arguments[0].focus();", ref(opener))
        self.s.press_keys(ENTER)
        return bool(harness.poll(lambda: self.s.execute(DIALOGS_OPEN), bool, 20))

    def escape(self):
        self.s.press_keys(ESCAPE)
        return harness.poll(lambda: self.s.execute(DIALOGS_OPEN), lambda n: n == 0, 20) == 0

    def modal_keys(self, name, opener):
        """The dialog that `opener` opens behaves as a modal one for the keyboard."""
        self.checks.expect(f"{name}: Enter on its button opens it", self.keyboard_open(opener), True)
        self.checks.expect(f"{name}: the focus moves into it",
                           bool(harness.poll(lambda: self.s.execute(FOCUS_IN_DIALOG), bool, 10)), True)
        inside = []
        for _ in range(12):
            self.s.press_keys(TAB)
            inside.append(self.s.execute(FOCUS_IN_DIALOG))
        for _ in range(4):
            self.s.press_chord(SHIFT, TAB)
            inside.append(self.s.execute(FOCUS_IN_DIALOG))
        self.checks.expect(f"{name}: Tab and Shift+Tab keep the focus inside", inside, [True] * len(inside))
        self.checks.expect(f"{name}: Escape closes it", self.escape(), True)
        self.checks.expect(f"{name}: the focus returns to its button", self.s.execute(FOCUS_IS, ref(opener)), True)

    def tab_to(self, start, control, presses=40):
        """Tab pressed from `start` until `control` holds the focus; answers whether it did."""
        self.s.execute("arguments[0].focus();", ref(start))
        for _ in range(presses):
            self.s.press_keys(TAB)
            if self.s.execute(FOCUS_IS, ref(control)):
                return True
        return False

    def shows_when_focused(self, name, start, control, part):
        """A control that shows on hover is reached by Tab and shows once it holds the focus."""
        self.checks.expect(f"{name}: reached by Tab", self.tab_to(start, control), True)
        shown = harness.poll(lambda: self.s.execute(SHOWN, ref(part)), lambda v: (v or 0) > 0.99, 10)
        self.checks.expect(f"{name}: shown while it holds the focus", (shown or 0) > 0.99, True)


def write_ready_models(root):
    """The video extensions and every feature's models in place, and an image checkpoint."""
    comfy = os.path.join(root, "ComfyUI")
    for folder in VIDEO_EXTENSIONS:
        os.makedirs(os.path.join(comfy, "custom_nodes", folder), exist_ok=True)
        with open(os.path.join(comfy, "custom_nodes", folder, "__init__.py"), "w", encoding="utf-8") as f:
            f.write("NODE_CLASS_MAPPINGS = {}\n")
    files = {**MODEL_FILES, ("models", "checkpoints", IMAGE_CHECKPOINT): GIB}
    for parts, size in files.items():
        path = os.path.join(comfy, *parts)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            if size:
                f.truncate(size)  # sparse: it takes no disk
            else:
                f.write(b"{}")


def drawer(w, button):
    """enter and leave of the drawer that the header's `button` opens."""
    def enter():
        w.s.click(w.s.find_css(button))
        harness.poll(lambda: w.s.execute(DIALOGS_OPEN), bool, 20)

    def leave():
        harness.close_drawer(w.s)

    return enter, leave


def without_engine(w):
    """No root stored: the onboarding, the settings and both drawers."""
    w.audit_both("onboarding")
    w.open_tab("settings")
    w.audit_both("settings")
    w.open_tab("image")
    w.audit_both("history drawer, empty", *drawer(w, harness.HISTORY_BUTTON))
    w.audit_both("console drawer", *drawer(w, harness.CONSOLE_BUTTON))
    for name, button in (("history drawer", harness.HISTORY_BUTTON), ("console drawer", harness.CONSOLE_BUTTON)):
        w.modal_keys(name, w.s.find_css(button))


def engine_without_models(w):
    """The engine up with the music and voice extensions but no models, and no checkpoint."""
    w.audit_both("model-required panel")
    w.open_tab("models")
    w.audit_both("models, installed, none")
    w.s.click(element(w.s, "return document.querySelectorAll('main button[aria-pressed]')[1];"))
    harness.poll(lambda: w.s.execute(models.CARD_NAMES), lambda n: n == models.CATALOGUE_NAMES, 30)
    w.audit_both("models, marketplace")
    for feature, wanted in (("music", "prepare"), ("voice", "prepare"), ("video", "missing")):
        w.open_tab(feature)
        shown = w.wait_main(fs.TEXTS["en"][wanted], fs.TEXTS["ja"][wanted])
        w.checks.expect(f"{feature}: the {wanted} view shows", shown is not None, True)
        w.audit_both(f"{feature}, {'set-up' if wanted == 'prepare' else 'missing extension'}")
    w.audit_both("history drawer, media", *drawer(w, harness.HISTORY_BUTTON))


def restart_into(w, root):
    """Models written, then the header's restart: the waiting card, then Running again."""
    write_ready_models(root)
    fs.set_knobs(root, {**KNOBS, "hold_listen": 1})
    w.s.click(w.s.find_css(harness.RESTART_BUTTON))
    w.checks.expect("the restart shows Starting", harness.wait_status(w.s, "Starting", 60), "Starting")
    w.audit_both("waiting card")
    fs.set_knobs(root, KNOBS)
    w.checks.expect("engine Running again", harness.wait_status(w.s, "Running", 120), "Running")


def image_screen(w):
    w.open_tab("image")
    generate = "#image-prompt ~ button"
    ready = harness.poll(lambda: w.s.execute(
        "const b = document.querySelector(arguments[0]); return !!b && !b.disabled;", generate), bool, 60)
    w.checks.expect("the image screen is up", ready, True)
    w.audit_both("image screen")
    field = w.s.find_css("#image-prompt")
    w.s.send_keys(field, PROMPT)
    w.s.click(w.s.find_css(generate))
    shown = harness.poll(lambda: harness.shown_source(w.s, "[data-testid=image-preview] img"), bool, 120)
    w.checks.expect("the engine's image shows", (shown or "")[:11], "data:image/")

    history = w.s.find_css(harness.HISTORY_BUTTON)
    buttons = [element(w.s, f"return {PREVIEW_BUTTONS}[arguments[0]];", i) for i in range(3)]
    for button, what in zip(buttons, ("copy", "save", "zoom")):
        w.shows_when_focused(f"image overlay, {what}", history, button, button)
    w.audit_both("image screen, result, overlay focused",
                 enter=lambda: w.tab_to(history, buttons[0]))
    zoom = buttons[2]
    w.audit_both("zoom view", enter=lambda: w.keyboard_open(zoom), leave=w.escape)
    w.modal_keys("zoom view", zoom)


def history_with_items(w):
    enter, leave = drawer(w, harness.HISTORY_BUTTON)
    enter()
    close = w.s.find_css(harness.CLOSE_DRAWER)
    tile = element(w.s, f"return {HISTORY_TILE}.querySelector('button');")
    delete = element(w.s, f"return {HISTORY_TILE}.querySelector('[data-testid=history-delete]');")
    caption = element(w.s, f"return {HISTORY_TILE}.querySelector('button > span');")
    w.shows_when_focused("history image tile", close, tile, caption)
    w.shows_when_focused("history delete button", close, delete, delete)
    leave()
    w.audit_both("history drawer, image and media", enter, leave)
    w.modal_keys("history drawer with items", w.s.find_css(harness.HISTORY_BUTTON))


def feature_forms(w):
    for feature in ("music", "voice", "video"):
        w.open_tab(feature)
        shown = w.wait_main(fs.TEXTS["en"][feature], fs.TEXTS["ja"][feature])
        w.checks.expect(f"{feature}: the form shows", shown is not None, True)
        w.audit_both(f"{feature}, form")


def models_installed(w):
    w.open_tab("models")
    w.s.click(element(w.s, "return document.querySelectorAll('main button[aria-pressed]')[0];"))
    names = harness.poll(lambda: w.s.execute(models.CARD_NAMES), lambda n: n == [IMAGE_CHECKPOINT], 30)
    w.checks.expect("the installed list holds the checkpoint", names, [IMAGE_CHECKPOINT])
    delete = element(w.s, f"return {MODEL_CARD}.querySelector('button[aria-label]');")
    w.shows_when_focused("model card delete button", w.s.find_css(harness.HISTORY_BUTTON), delete, delete)
    w.audit_both("models, installed")


def console_scrolls(w):
    enter, leave = drawer(w, harness.CONSOLE_BUTTON)
    enter()
    log = "return document.querySelector('[role=dialog] [role=log]');"
    lines = element(w.s, log)
    w.checks.expect("console: the log list is there", lines is not None, True)
    if lines:
        sizes = w.s.execute("return [arguments[0].scrollHeight, arguments[0].clientHeight];", ref(lines))
        w.checks.expect("console: the log is longer than its list", sizes[0] > sizes[1], True)
        w.checks.expect("console: the log list is reached by Tab",
                        w.tab_to(w.s.find_css(harness.CLOSE_DRAWER), lines), True)
        w.s.press_keys(PAGE_DOWN, PAGE_DOWN)
        top = harness.poll(lambda: w.s.execute("return arguments[0].scrollTop;", ref(lines)), lambda t: t > 0, 10)
        w.checks.expect("console: Page Down scrolls the log list", (top or 0) > 0, True)
    leave()
    w.audit_both("console drawer, engine lines", enter, leave)


def run(binary, screenshots, display, home, checks):
    checks.expect("axe-core is installed (npm ci in ui/)", axe_audit.available(), True)
    if not axe_audit.available():
        return
    catalogue = models.ModelServer()
    try:
        catalogue.answers["/api/v1/models"] = models.catalogue_answer(catalogue.base)
        catalogue.images.update({"/previews/anime-mix.png": models.png(3, 4, (200, 80, 160)),
                                 "/previews/portrait-base.png": models.png(3, 4, (80, 160, 200))})
        root = harness.make_root(home, "--extension=ComfyUI_VLM_nodes", "--extension=ComfyUI_ParlerTTS",
                                 config=KNOBS)
        env = harness.app_environment(display, home)
        env.update({"OMBREVIA_MODEL_CATALOGUE_URL": catalogue.base,
                    "OMBREVIA_TEST_DIALOG_LOG": os.path.join(home, "dialogs.jsonl")})
        with harness.web_driver(env, os.path.join(home, "webdriver.log")) as driver_url, \
                harness.app_session(driver_url, binary, checks, script_ms=harness.SCRIPT_MS) as session:
            w = Window(session, screenshots, checks)
            checks.expect("status without a root", harness.wait_status(session, "Stopped", 60), "Stopped")
            without_engine(w)

            now = int(time.time() * 1000)
            for n, item in enumerate(MEDIA_ITEMS):
                stored = {"negative_prompt": "", "image_url": "", "width": 0, "height": 0,
                          "timestamp": now - n, **item}
                checks.expect(f"history item {item['id']} stored",
                              session.execute_async(harness.INVOKE, "save_to_history", {"item": stored}),
                              {"ok": None})
            harness.start_with_root(session, root, checks, language=w.page.language())
            checks.expect("engine Running", harness.wait_status(session, "Running", 120), "Running")
            engine_without_models(w)

            restart_into(w, root)
            image_screen(w)
            history_with_items(w)
            feature_forms(w)
            models_installed(w)
            console_scrolls(w)

            print("axe-core violations, by rule:")
            for line in w.audit.summary() or ["none"]:
                print(f"  {line}")
            checks.expect("no violation of impact moderate or above", w.failing, [])
    finally:
        catalogue.close()


if __name__ == "__main__":
    sys.exit(harness.main(run))
