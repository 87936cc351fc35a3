"""The model screens in the real window, against the test engine and local servers for the model
catalogue and the model hub: the model-required panel's recommended download, a catalogue
search as the page sends it, a catalogue download followed to the installed list, and a deletion.

usage: e2e_models.py <ombrevia binary> <screenshot folder>
"""

import json
import os
import struct
import sys
import threading
import time
import urllib.parse
import zlib

sys.dont_write_bytecode = True  # keep the source folder clean

import harness  # noqa: E402
import pages  # noqa: E402

MIB = 1 << 20
# The smallest checkpoint the back end lists; sent in pieces, two seconds apart and no further than
# its first quarter until the test has seen and photographed the download in progress, then at
# once. While held it creeps, a byte now and then, so that a slow test does not meet the
# download's read time-out.
MODEL_BYTES = 1 << 30
PIECE_BYTES = 4 * MIB
HOLD_AT_BYTES = MODEL_BYTES // 4
CREEP_S = 2.0

HUB_PATH = "/RunDiffusion/Juggernaut-XL-v9/resolve/main/Juggernaut-XL_v9_RunDiffusionPhoto_v2.safetensors"
RECOMMENDED_FILE = "Juggernaut_XL_v9.safetensors"
SEARCH_TEXT = "anime girl"
SEARCH_PATHS = ["/api/v1/models?limit=12&query=&types=Checkpoint&nsfw=false",
                "/api/v1/models?limit=12&query=anime%20girl&types=Checkpoint&nsfw=false"]
CATALOGUE_NAMES = ["E2E Anime Mix v1.0", "E2E Portrait Base"]
CATALOGUE_FILE = "E2E_Anime_Mix_v1_0.safetensors"

MODEL_REQUIRED = {"ja": "モデルが必要です", "en": "Model Required"}
DELETE_QUESTION = {"dialog": "message", "message": "Are you sure you want to delete this model?",
                   "title": "Installed", "kind": "warning", "buttons": "YesNo"}



def png(width, height, rgb):
    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class ModelServer(harness.LocalServer):
    """A local server for the catalogue or the hub: JSON answers by path, model files sent a
    piece at a time and held after their first quarter until release(), preview images; it
    remembers every path asked."""

    def __init__(self):
        self.paths = []
        self.answers = {}  # path without query -> JSON
        self.files = {}    # path without query -> size
        self.images = {}   # path without query -> PNG bytes
        self.released = {}  # path without query -> its file's release
        server = self

        class Handler(harness.QuietHandler):
            def do_GET(self):
                server.paths.append(self.path)
                path = urllib.parse.urlsplit(self.path).path
                if path in server.files:
                    self.send_file(server.files[path], server.released.setdefault(path, threading.Event()))
                elif path in server.answers or path in server.images:
                    json_answer = path in server.answers
                    body = json.dumps(server.answers[path]).encode() if json_answer else server.images[path]
                    self.send_body("application/json" if json_answer else "image/png", body)
                else:
                    self.send_error(404)

            def send_file(self, size, released):
                self.send_head("application/octet-stream", size)
                piece = bytes(PIECE_BYTES)
                try:
                    harness.send_held(self.wfile, size, lambda a, b: piece[:b - a], PIECE_BYTES,
                                      hold_at=HOLD_AT_BYTES, released=released, creep_s=CREEP_S)
                except (BrokenPipeError, ConnectionResetError):
                    pass

        super().__init__(Handler)

    def release(self, path):
        self.released.setdefault(path, threading.Event()).set()


def catalogue_answer(base):
    return {"items": [
        {"id": 910001, "name": CATALOGUE_NAMES[0],
         "description": "<p>Soft colours &amp; clean lines</p>",
         "modelVersions": [{"downloadUrl": f"{base}/files/anime-mix",
                            "images": [{"url": f"{base}/previews/anime-mix.png"}]}]},
        {"id": 910002, "name": CATALOGUE_NAMES[1], "description": None,
         "modelVersions": [{"downloadUrl": f"{base}/files/portrait-base",
                            "images": [{"url": f"{base}/previews/portrait-base.png"}]}]},
    ], "metadata": {}}


def switch_language(session):
    """The header's switch, which keeps the page's state; answers the language now shown."""
    before = harness.page_language(session)
    session.click(pages.Header(session).language_switch())
    shown = harness.poll(lambda: harness.page_language(session), lambda lang: lang != before, 20)
    time.sleep(0.3)
    return shown


def both_languages(session, screenshots, name):
    """A screenshot in the shown language, then in the other one, and back."""
    first = harness.page_language(session)
    harness.screenshot(session, screenshots, f"{name}-{first}.png")
    second = switch_language(session)
    harness.screenshot(session, screenshots, f"{name}-{second}.png")
    switch_language(session)


def file_size(path):
    return os.path.getsize(path) if os.path.exists(path) else None


def percents_of(texts):
    return sorted({int(t.split("%")[0].split()[-1]) for t in texts if t and "%" in t})


def model_screens(driver_url, binary, root, hub, catalogue, dialog_log, screenshots, checks):
    checkpoints = os.path.join(root, "ComfyUI", "models", "checkpoints")
    with harness.app_session(driver_url, binary, checks, script_ms=harness.SCRIPT_MS) as session:
        screen = pages.ModelsScreen(session)
        image = pages.ImageScreen(session)
        harness.start_with_root(session, root, checks, language="en")
        checks.expect("engine Running", harness.wait_status(session, "Running"), "Running")

        # 1. No checkpoint: the model-required panel, and its recommended download from the hub.
        text = harness.poll(lambda: harness.body_text(session), lambda t: MODEL_REQUIRED["en"] in t, 30)
        checks.expect("the model-required panel shows", MODEL_REQUIRED["en"] in (text or ""), True)
        time.sleep(0.3)
        harness.screenshot(session, screenshots, "models-required-en.png")
        switch_language(session)
        checks.expect("the panel in Japanese", MODEL_REQUIRED["ja"] in harness.body_text(session), True)
        harness.screenshot(session, screenshots, "models-required-ja.png")
        switch_language(session)

        # The button is kept: once pressed, it shows the percentage and sizes instead of its name.
        panel = screen.panel_download()
        session.click(panel)
        panel_button, seen = harness.recorder(lambda: screen.text_of(panel))
        harness.poll(panel_button, lambda t: t and " / " in t and not t.startswith("0%"), 60, step_s=0.05)
        both_languages(session, screenshots, "models-required-downloading")
        checks.expect("the panel's button is disabled while it downloads",
                      screen.disabled(panel),
                      True)
        hub.release(HUB_PATH)
        target = os.path.join(checkpoints, RECOMMENDED_FILE)
        harness.poll(lambda: (panel_button(), image.generate_enabled())[1], bool, 120, step_s=0.05)
        print(f"panel button texts: {seen[:3]} ... {seen[-2:]}")
        checks.expect("the panel showed a percentage between 0 and 100",
                      any(0 < p < 100 for p in percents_of(seen)), True)
        checks.expect("the panel showed the sizes",
                      any(t.endswith(" / 1 GB") for t in seen), True)
        checks.expect("the hub was asked for the recommended file", hub.paths,
                      [f"{HUB_PATH}?download=true"])
        checks.expect("the recommended file is in the models folder", file_size(target), MODEL_BYTES)
        checks.expect("the image screen replaces the panel",
                      MODEL_REQUIRED["en"] in harness.body_text(session), False)

        # 2. The models tab: the catalogue's search, automatic and typed.
        pages.Sidebar(session).open("models")
        names = harness.poll(screen.card_names, lambda n: n == [RECOMMENDED_FILE], 30)
        checks.expect("installed list holds the recommended file", names, [RECOMMENDED_FILE])
        session.click(screen.sub_tab("marketplace"))
        searches = lambda: [p for p in catalogue.paths if p.startswith("/api/")]  # noqa: E731
        harness.poll(searches, lambda p: len(p) >= 1, 30)
        field = screen.search_field()
        session.send_keys(field, SEARCH_TEXT + "\ue007")
        searches = harness.poll(searches, lambda p: len(p) >= 2, 30)
        checks.expect("the catalogue got the page's two searches, exactly", searches, SEARCH_PATHS)
        checks.expect("the typed search's parameters",
                      urllib.parse.parse_qsl(urllib.parse.urlsplit(searches[-1]).query,
                                             keep_blank_values=True) if searches else None,
                      [("limit", "12"), ("query", SEARCH_TEXT), ("types", "Checkpoint"), ("nsfw", "false")])
        names = harness.poll(screen.card_names, lambda n: n == CATALOGUE_NAMES, 30)
        checks.expect("the search shows a card per item", names, CATALOGUE_NAMES)
        card = screen.card_state(CATALOGUE_NAMES[0]) or {}
        checks.expect("the description shows without its tags",
                      "Soft colours & clean lines" in card.get("text", ""), True)
        previews = harness.poll(screen.card_images, lambda w: w and all(w), 30)
        checks.expect("the preview images load", previews, [3, 3])
        # The finished download keeps the buttons locked a moment longer.
        checks.expect("the download buttons become usable",
                      harness.poll(lambda: [(screen.card_state(n) or {}).get("disabled")
                                            for n in CATALOGUE_NAMES],
                                   lambda d: d == [False, False], 30), [False, False])
        both_languages(session, screenshots, "models-search")

        # 3. A catalogue download, followed to the installed list.
        session.click(screen.card_download(CATALOGUE_NAMES[0]))
        overlay, overlays = harness.recorder(
            lambda: (screen.card_state(CATALOGUE_NAMES[0]) or {}).get("overlay"))
        harness.poll(overlay, lambda text: (text or "").endswith("%") and text not in ("0%", "100%"),
                     60, step_s=0.05)
        other = screen.card_state(CATALOGUE_NAMES[1]) or {}
        checks.expect("every download button is disabled while one runs", other.get("disabled"), True)
        both_languages(session, screenshots, "models-downloading")
        catalogue.release("/files/anime-mix")
        target = os.path.join(checkpoints, CATALOGUE_FILE)
        names = harness.poll(lambda: (overlay(), screen.card_names())[1],
                             lambda n: n is not None and CATALOGUE_FILE in n, 120, step_s=0.05)
        print(f"card overlays: {overlays}")
        checks.expect("the card showed a percentage between 0 and 100",
                      any(0 < p < 100 for p in percents_of(overlays)), True)
        checks.expect("the file server was asked for the file",
                      [p for p in catalogue.paths if p.startswith("/files/")], ["/files/anime-mix"])
        checks.expect("the download ends in the installed list",
                      sorted(names or []), sorted([RECOMMENDED_FILE, CATALOGUE_FILE]))
        checks.expect("the downloaded file is in the models folder", file_size(target), MODEL_BYTES)
        time.sleep(0.3)
        both_languages(session, screenshots, "models-installed")

        # 4. Deleting it asks first, then the file and its card are gone.
        harness.poll(lambda: screen.card_state(CATALOGUE_FILE), lambda s: s is not None, 30)
        delete = harness.poll(lambda: screen.card_delete(CATALOGUE_FILE),
                              lambda e: e is not None and not screen.disabled(e), 30)
        before = len(harness.dialog_questions(dialog_log))
        session.click(delete)
        asked = harness.poll(lambda: harness.dialog_questions(dialog_log)[before:], lambda a: len(a) > 0, 30)
        checks.expect("delete asks the question", asked, [DELETE_QUESTION])
        names = harness.poll(screen.card_names, lambda n: n == [RECOMMENDED_FILE], 30)
        checks.expect("its card is gone", names, [RECOMMENDED_FILE])
        checks.expect("its file is gone from the models folder", os.path.exists(target), False)


def run(binary, screenshots, display, home, checks):
    hub, catalogue = ModelServer(), ModelServer()
    try:
        hub.files[HUB_PATH] = MODEL_BYTES
        catalogue.answers["/api/v1/models"] = catalogue_answer(catalogue.base)
        catalogue.files.update({"/files/anime-mix": MODEL_BYTES, "/files/portrait-base": MODEL_BYTES})
        catalogue.images.update({"/previews/anime-mix.png": png(3, 4, (200, 80, 160)),
                                 "/previews/portrait-base.png": png(3, 4, (80, 160, 200))})
        root = harness.make_root(home)
        dialog_log = os.path.join(home, "dialogs.jsonl")
        env = harness.app_environment(display, home)
        env.update({"OMBREVIA_MODEL_CATALOGUE_URL": catalogue.base,
                    "OMBREVIA_MODEL_HUB_URL": hub.base,
                    "OMBREVIA_TEST_DIALOG_LOG": dialog_log,
                    "OMBREVIA_TEST_DIALOG_ANSWERS": "yes\n"})
        with harness.web_driver(env, os.path.join(home, "webdriver.log")) as driver_url:
            model_screens(driver_url, binary, root, hub, catalogue, dialog_log, screenshots, checks)
    finally:
        hub.close()
        catalogue.close()


if __name__ == "__main__":
    sys.exit(harness.main(run))
