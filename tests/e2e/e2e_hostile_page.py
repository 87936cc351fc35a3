"""The page against what the outside sends it, in the real window: catalogue answers whose fields
have the wrong types (a name that is an object, a numeric description, items as an object or a
string, null items) leave the frame and the marketplace drawn, the automatic search included; a
preview too large to decode is never drawn; and an extension whose Python import fails in the engine is told as installed but not loaded, with
the engine's own import error, not offered for installing again.

usage: e2e_hostile_page.py <ombrevia binary> <screenshot folder>
"""

import json
import os
import struct
import sys
import urllib.parse
import zlib

sys.dont_write_bytecode = True  # keep the source folder clean

import feature_screens as fs  # noqa: E402
import harness  # noqa: E402
import pages  # noqa: E402

KEPT = "E2E Kept Model"
# By search text: what the catalogue answers. The automatic search sends the empty text.
ANSWERS = {
    "": {"items": [
        None, 7, "E2E", [],
        {"id": 930001, "name": {"en": "E2E Object Name"}, "description": 5, "modelVersions": {"0": 1}},
        {"id": "930002", "name": "E2E Odd Fields", "description": ["<p>x</p>"],
         "modelVersions": [None, {"downloadUrl": 3}]},
        {"id": 930003, "name": KEPT, "description": "<p>Plain &amp; kept</p>",
         "modelVersions": [{"downloadUrl": 12, "images": [None]}]},
    ], "metadata": {}},
    "object": {"items": {"0": {"id": 930004, "name": "E2E In An Object"}}},
    "string": {"items": "E2E"},
    "null": None,
    "list": [{"id": 930005, "name": "E2E In A List"}],
    "previews": {"items": [
        {"id": 930006, "name": "E2E Small Preview",
         "modelVersions": [{"downloadUrl": "u", "images": [{"url": "{base}/previews/small.png"}]}]},
        {"id": 930007, "name": "E2E Huge Preview",
         "modelVersions": [{"downloadUrl": "u", "images": [{"url": "{base}/previews/huge.png"}]}]},
    ]},
}
CARDS = {"": 3, "object": 0, "string": 0, "null": 0, "list": 0}
# A preview of 20,000 x 20,000 grey pixels: 0.4 MB as a file, 1.6 GB once the web view decodes it.
HUGE_SIDE = 20000


def png(width, height):
    """A grey PNG of zeros, compressed row by row (a 20,000-pixel side takes about 2 s)."""
    rows = zlib.compressobj(6)
    row = b"\0" * (width + 1)
    data = b"".join(rows.compress(row) for _ in range(height)) + rows.flush()

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", data) + chunk(b"IEND", b"")


PREVIEWS = {"/previews/small.png": png(64, 48), "/previews/huge.png": png(HUGE_SIDE, HUGE_SIDE)}


def web_process_kib():
    """The resident memory of this namespace's web processes, summed (KiB)."""
    total = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as comm:
                if not comm.read().startswith("WebKitWebProces"):
                    continue
            with open(f"/proc/{pid}/status") as status:
                total += sum(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
        except OSError:
            pass
    return total

SCREEN_FAILED = "This screen stopped working"

FAILING = "ComfyUI_ParlerTTS"
NOT_LOADED = {"en": "Extension Installed but Not Loaded", "ja": "拡張機能は導入済みですが読み込まれていません"}
MISSING_MODULE = "No module named 'comfyui_parlertts_requirement'"


class Catalogue(harness.LocalServer):
    """The catalogue's search: the answer of ANSWERS for the query's text; every query kept."""

    def __init__(self):
        self.queries = []
        self.served = []
        server = self

        class Handler(harness.QuietHandler):
            def do_GET(self):
                parts = urllib.parse.urlsplit(self.path)
                if parts.path in PREVIEWS:
                    self.send_body("image/png", PREVIEWS[parts.path])
                    server.served.append(parts.path)
                    return
                if parts.path != "/api/v1/models":
                    self.send_error(404)
                    return
                text = dict(urllib.parse.parse_qsl(parts.query, keep_blank_values=True)).get("query", "")
                server.queries.append(text)
                answer = json.dumps(ANSWERS.get(text)).replace("{base}", server.base)
                self.send_body("application/json", answer.encode())

        super().__init__(Handler)


def card_names(models):
    """Each card's shown name ("" for a card without one), or None before the cards are drawn."""
    cards = models.cards()
    return [models.read(card, "const p = e.querySelector('p'); return p ? p.textContent : '';")
            for card in cards]


def frame_intact(page):
    """The side bar, the header and the search field are drawn, and no screen tells of a fault."""
    s = page.s
    return (len(pages.Sidebar(s).all("button")) >= 6, pages.Header(s).console() is not None,
            pages.ModelsScreen(s).search_field() is not None, SCREEN_FAILED in harness.body_text(s))


def marketplace(page, catalogue, checks):
    s = page.s
    models = pages.ModelsScreen(s)
    pages.Sidebar(s).open("models")
    s.click(harness.poll(lambda: models.sub_tab("marketplace"), bool, 30))
    harness.poll(lambda: catalogue.queries, lambda q: len(q) >= 1, 30)
    checks.expect("the automatic search asked once, with the empty text", catalogue.queries, [""])
    names = harness.poll(lambda: card_names(models), lambda n: n is not None and len(n) == CARDS[""], 30)
    checks.expect("a card per object item, the wrong-typed fields left out",
                  names, ["", "E2E Odd Fields", KEPT])
    checks.expect("the kept description shows without its tags",
                  "Plain & kept" in harness.body_text(s), True)
    checks.expect("the frame and the marketplace stay", frame_intact(page), (True, True, True, False))
    page.shoot_both("hostile-catalogue")

    for text in ("object", "string", "null", "list"):
        page.type_into(models.search_field(), text + "\ue007")
        harness.poll(lambda: catalogue.queries, lambda q, t=text: q[-1:] == [t], 30)
        names = harness.poll(lambda: card_names(models), lambda n, t=text: n is not None and len(n) == CARDS[t], 30)
        checks.expect(f"the answer for {text!r}: no card", names, [])
        checks.expect(f"the answer for {text!r}: the frame and the marketplace stay", frame_intact(page),
                      (True, True, True, False))
    # Back on the installed models and again on the marketplace: with no result stored the search
    # runs by itself once more, with the text in the field, and its answer draws as before.
    asked = len(catalogue.queries)
    s.click(models.sub_tab("installed"))
    s.click(harness.poll(lambda: models.sub_tab("marketplace"), bool, 30))
    again = harness.poll(lambda: catalogue.queries[asked:], bool, 30)
    checks.expect("the search runs again by itself", again, ["list"])
    checks.expect("and its answer leaves the frame and the marketplace", frame_intact(page), (True, True, True, False))
    checks.expect("no fault reached the page's log",
                  [line for line in page.logs() if "The screen failed" in line], [])
    previews(page, models, catalogue, checks)


# Two frames drawn after the last change of the page.
TWO_FRAMES = ("const done = arguments[arguments.length - 1];"
              " requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")


def previews(page, models, catalogue, checks):
    """A preview of 20,000 x 20,000 pixels is never drawn: the card keeps its place without it,
    and the web process does not grow by the 1.6 GB its decoding would take; a small one shows."""
    s = page.s
    before = web_process_kib()
    page.type_into(models.search_field(), "previews\ue007")
    names = harness.poll(lambda: card_names(models), lambda n: n is not None and len(n) == 2, 30)
    checks.expect("both preview cards are drawn", names, ["E2E Small Preview", "E2E Huge Preview"])
    shown = harness.poll(models.card_images, lambda widths: widths == [64], 30)
    checks.expect("the small preview shows, the huge one not", shown, [64])
    harness.poll(lambda: catalogue.served, lambda served: "/previews/huge.png" in served, 30)
    s.execute_async(TWO_FRAMES)
    checks.expect("after the huge preview arrived, still only the small one shows", models.card_images(), [64])
    grown_mib = (web_process_kib() - before) // 1024
    checks.expect(f"the web process grew by far less than the huge preview's decoding ({grown_mib} MiB)",
                  grown_mib < 400, True)
    page.shoot_both("hostile-previews")


def not_loaded(page, checks):
    checks.expect("voice: tab opens", page.open_tab("voice"), True)
    panel = harness.poll(lambda: page.text("voice"), lambda t: NOT_LOADED["en"] in (t or ""), 60) or ""
    checks.expect("voice: the panel says installed but not loaded", NOT_LOADED["en"] in panel, True)
    checks.expect("voice: it shows the engine's own import error",
                  (MISSING_MODULE in panel, "Cannot import " in panel, f"{FAILING} module for custom nodes" in panel),
                  (True, True, True))
    checks.expect("voice: of the engine's other lines none", ("Starting server" in panel, "websocket_image_save" in panel),
                  (False, False))
    checks.expect("voice: it offers no install", page.button("voice", fs.TEXTS["en"]["install"]), None)
    checks.expect("voice: nor the missing extension's panel", fs.TEXTS["en"]["missing"] in panel, False)
    checks.expect("voice: the engine lacks the node type",
                  page.invoke("check_node_registered", {"nodeType": "ParlerTTS_LoadModel"}), {"ok": False})
    page.shoot_both("extension-not-loaded")
    page.use_language("ja")
    checks.expect("voice: the panel in Japanese", page.wait_text("voice", NOT_LOADED["ja"], 20), True)
    page.use_language("en")


def run(binary, screenshots, display, home, checks):
    with Catalogue() as catalogue:
        root, _ = fs.make_engine_root(home, extensions=[FAILING], knobs={"import_fails": FAILING})
        env = harness.app_environment(display, home)
        env["OMBREVIA_MODEL_CATALOGUE_URL"] = catalogue.base
        with harness.web_driver(env, os.path.join(home, "webdriver.log")) as driver_url, \
                harness.app_session(driver_url, binary, checks, script_ms=harness.SCRIPT_MS) as session:
            page = fs.Page(session, screenshots)
            harness.start_with_root(session, root, checks, language="en")
            checks.expect("engine Running", harness.wait_status(session, "Running", 90), "Running")
            marketplace(page, catalogue, checks)
            not_loaded(page, checks)


if __name__ == "__main__":
    sys.exit(harness.main(run))
