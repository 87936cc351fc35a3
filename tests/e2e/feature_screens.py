"""What the music, voice and video end-to-end runs share: an engine root whose interpreter
records the extension installer's package steps instead of running them, the engine's knobs,
local file servers, and the page's tabs, language switch, log and screenshots."""

import base64
import hashlib
import io
import json
import os
import sys
import threading
import time
import urllib.request
import zipfile

import harness
import pages
from time_factor import scaled

ENGINE = "http://127.0.0.1:8188"


# The page's texts that the runs look for, in both languages.
TEXTS = {
    "en": {
        "missing": "Missing Extension", "not_loaded": "Extension Installed but Not Loaded",
        "install": "One-Click Install (Auto)", "installing": "Installing Extension...",
        "installed": "Installation successful. Please restart ComfyUI.", "restart": "Restart Engine",
        "setup": "Initial Setup Required", "prepare": "Prepare Models", "preparing": "Preparing models...",
        "music": "Generate Music", "voice": "Generate Voice", "video": "Generate Video",
    },
    "ja": {
        "setup": "初回セットアップが必要です", "prepare": "モデルを準備する", "preparing": "モデルを準備中...",
        "missing": "拡張機能が見つかりません", "not_loaded": "拡張機能は導入済みですが読み込まれていません",
        "install": "ワンクリックでインストール（自動）",
        "restart": "ComfyUI再起動", "music": "音楽を生成", "voice": "音声を生成", "video": "動画を生成",
    },
}

# Stands in for the embedded interpreter: the installer's "-m pip" runs are written down and
# answered as done, so no test touches this machine's Python packages; all else is Python.
INTERPRETER = """#!/bin/sh
if [ "$1" = "-m" ] && [ "$2" = "pip" ]; then
  printf '%s\\n' "$*" >> '{log}'
  exit 0
fi
exec '{python}' "$@"
"""


def make_engine_root(home, extensions=(), knobs=None, checkpoints=()):
    """An engine root of the test engine (checkpoints as NAME:BYTES); answers (root, file of the
    recorded pip runs)."""
    options = [*(f"--extension={folder}" for folder in extensions), *(f"--checkpoint={c}" for c in checkpoints)]
    root = harness.make_root(home, *options, config=knobs)
    pip_log = os.path.join(home, "pip-runs.log")
    python = os.path.join(root, "python_embeded", "python.exe")
    os.remove(python)
    with open(python, "w", encoding="utf-8") as f:
        f.write(INTERPRETER.format(log=pip_log, python=os.path.realpath(sys.executable)))
    os.chmod(python, 0o755)
    return root, pip_log


def set_knobs(root, knobs):
    """The engine reads its knobs file again whenever it changes."""
    path = os.path.join(root, "ComfyUI", "test_engine.json")
    with open(path + ".new", "w", encoding="utf-8") as f:
        json.dump(knobs, f)
    os.replace(path + ".new", path)


def engine_state():
    """What the test engine holds and was asked: held_runs, held_prompts, requests."""
    with urllib.request.urlopen(f"{ENGINE}/test_engine/state", timeout=scaled(10)) as answer:
        return json.loads(answer.read())


def engine_asked(path, deadline_s=60):
    """Whether the engine was asked GET `path` (its query aside), by the deadline."""
    asked = lambda: any(m == "GET" and p.split("?", 1)[0].endswith(path)  # noqa: E731
                        for m, p in engine_state()["requests"])
    return bool(harness.poll(asked, bool, deadline_s))


def held_run(prompt_text, deadline_s=60):
    """The id of the engine's run of the graph that holds `prompt_text`, once it is held at its
    last step; None by the deadline."""
    def held():
        running, _ = engine_queue()
        ids = [pid for pid, graph in running if holds_text(graph, prompt_text)]
        return ids[0] if ids and ids[0] in engine_state()["held_runs"] else None

    return harness.poll(held, bool, deadline_s)


def engine_history(prompt_id):
    with urllib.request.urlopen(f"{ENGINE}/history/{prompt_id}", timeout=scaled(10)) as answer:
        return json.loads(answer.read()).get(prompt_id)


def engine_queue():
    """(running, pending): each a list of (prompt id, graph)."""
    with urllib.request.urlopen(f"{ENGINE}/queue", timeout=scaled(10)) as answer:
        queue = json.loads(answer.read())
    return tuple([(item[1], item[2]) for item in queue.get(key, [])] for key in ("queue_running", "queue_pending"))


def holds_text(graph, text):
    """Whether one of the graph's nodes has `text` as an input."""
    return any(text in (node.get("inputs") or {}).values() for node in (graph or {}).values())


def output_names(entry, key):
    """The file names an engine history entry lists under `key`, in node order."""
    return [ref.get("filename") for node in ((entry or {}).get("outputs") or {}).values()
            for ref in node.get(key) or []]


def output_files(root):
    folder = os.path.join(root, "ComfyUI", "output")
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def read_output(root, name):
    with open(os.path.join(root, "ComfyUI", "output", name), "rb") as f:
        return f.read()


def data_url_parts(url):
    """(MIME type, bytes) of a data URL; (None, b"") for anything else."""
    if not url or not url.startswith("data:") or ";base64," not in url:
        return None, b""
    head, body = url.split(",", 1)
    return head[len("data:"):-len(";base64")], base64.b64decode(body)


# The commit the program fetches each extension's repository at.
PINNED_COMMITS = {
    "gokayfem/ComfyUI_VLM_nodes": "1ca496c1c8e8ada94d7d2644b8a7d4b3dc9729b3",
    "smthemex/ComfyUI_ParlerTTS": "7cb901bd53a42e505f62a4546b11458e9f73af2d",
    "Kosinkadink/ComfyUI-AnimateDiff-Evolved": "90fb1331201a4b29488089e4fbffc0d82cc6d0a9",
    "Kosinkadink/ComfyUI-VideoHelperSuite": "08e8df15db24da292d4b7f943c460dc2ab442b24",
    "flowtyone/ComfyUI-Flowty-TripoSR": "a0c94ac60a7cc062604f61aeeea6d0d493521de3",
}


def commit_archive_path(repo):
    """Where the code-hosting site serves repository `repo` (owner/name) at its pinned commit."""
    return f"/{repo}/archive/{PINNED_COMMITS[repo]}.zip"


def commit_zip(repo, files):
    """The archive of `repo` at its pinned commit as the code-hosting site makes it: every file
    below one top folder, "{name}-{commit}"."""
    top = f"{repo.split('/')[1]}-{PINNED_COMMITS[repo]}"
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr(f"{top}/", "")
        for name, text in files.items():
            z.writestr(f"{top}/{name}", text)
    return out.getvalue()


def tree_digest(files):
    """The content digest of an archive's top folder holding `files` ({path: text}): SHA-256
    over "F {path}\\0{hex SHA-256}\\n" per file, sorted by the paths' UTF-8 bytes."""
    lines = sorted((name.encode(), hashlib.sha256(text.encode()).hexdigest().encode())
                   for name, text in files.items())
    return hashlib.sha256(b"".join(b"F " + p + b"\0" + h + b"\n" for p, h in lines)).hexdigest()


class FileServer(harness.LocalServer):
    """A local HTTP server answering GET of fixed paths; records every path asked for. A path
    may be sent in pieces, and held part-way ({path: bytes sent first}, those creep_s apart)
    until release(), so the page shows a download in progress for as long as a test needs."""

    def __init__(self, files, piece=64 * 1024, pause_s=0.0, hold_at=None, creep_s=0.0):
        self.files = dict(files)
        self.asked = []
        self.hold_at = dict(hold_at or {})
        self.released = threading.Event()
        server = self

        class Handler(harness.QuietHandler):
            def do_GET(self):
                path = self.path.split("?", 1)[0]
                server.asked.append(self.path)
                body = server.files.get(path)
                if body is None:
                    self.send_error(404)
                    return
                self.send_head("application/octet-stream", len(body))
                try:
                    harness.send_held(self.wfile, len(body), lambda a, b: body[a:b], piece, pause_s,
                                      server.hold_at.get(path), server.released, creep_s)
                except OSError:
                    pass

        super().__init__(Handler)

    def release(self):
        self.released.set()


HAVE_CURRENT_DATA = 2
MEDIA_STATE = """
const e = arguments[0];
return e ? {readyState: e.readyState, error: e.error ? e.error.code : null,
            currentTime: e.currentTime, paused: e.paused} : null;
"""
PLAY = """
const done = arguments[arguments.length - 1];
const e = arguments[0];
if (!e) done('no player');
else e.play().then(() => done(null), (error) => done(String(error)));
"""


class Page:
    """The window as a user sees it, plus the few reads a test needs."""

    def __init__(self, session, screenshots):
        self.s = session
        self.screenshots = screenshots
        self._screens = {}

    def language(self):
        return harness.page_language(self.s)

    def switch_language(self):
        before = self.language()
        self.s.click(pages.Header(self.s).language_switch())
        harness.poll(self.language, lambda lang: lang != before, 20)

    def use_language(self, lang):
        if self.language() != lang:
            self.switch_language()

    def shoot_both(self, name):
        """{name}-{lang}.png in the shown language, then in the other; the shown one stays."""
        first = self.language()
        for lang in (first, "ja" if first == "en" else "en"):
            self.use_language(lang)
            time.sleep(0.3)
            # Two frames drawn, so the picture is of the page as it now is.
            self.s.execute_async("const done = arguments[arguments.length - 1];"
                                 " requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
            harness.screenshot(self.s, self.screenshots, f"{name}-{lang}.png")
        self.use_language(first)

    def screen(self, feature):
        """The feature's page object, one for the run (it remembers the generate button)."""
        if feature not in self._screens:
            self._screens[feature] = pages.FeatureScreen(self.s, feature)
        return self._screens[feature]

    def open_tab(self, feature):
        pages.Sidebar(self.s).open(feature)
        screen = self.screen(feature)
        opened = harness.poll(screen.present, bool, 30)
        if opened:
            # The pointer leaves the sidebar, whose tooltip would cover the screenshots.
            self.s.click(screen.heading())
        return opened

    def text(self, feature):
        return self.screen(feature).text()

    def wait_text(self, feature, wanted, deadline_s=60):
        return wanted in (harness.poll(lambda: self.text(feature), lambda t: wanted in (t or ""), deadline_s) or "")

    def button(self, feature, label):
        """The element id of the screen's button whose name holds `label`, or None."""
        return self.screen(feature).button(label)

    def press(self, feature, label):
        element = harness.poll(lambda: self.button(feature, label), bool, 30)
        if not element:
            raise AssertionError(f"no button {label!r} on the {feature} screen")
        self.screen(feature).generate()  # noted while it has its idle name
        self.s.click(element)

    def type_prompt(self, feature, text):
        self.type_into(self.screen(feature).prompt(), text)

    def type_into(self, field, text):
        """Replaces the field's text, key by key; the modifier lasts one command only."""
        for keys in ("\ue009a", "\ue003", text):  # Control+A, Backspace, the text
            self.s.send_keys(field, keys)

    def logs(self):
        return harness.app_logs(self.s)

    def logged(self, text):
        return [line for line in self.logs() if text in line]

    def wait_logged(self, text, deadline_s=60):
        return harness.poll(lambda: self.logged(text), bool, deadline_s) or []

    def invoke(self, name, args=None):
        return self.s.execute_async(harness.INVOKE, name, args or {})

    def history(self):
        return (self.invoke("get_history") or {}).get("ok") or []

    def media_state(self, feature, tag):
        """What the screen's player has of its clip: readyState, the MediaError code (None when
        there is none), currentTime and paused; None without a player."""
        player = self.screen(feature).media(tag)
        return self.s.execute(MEDIA_STATE, pages.ref(player)) if player else None

    def wait_playable(self, feature, tag, deadline_s=60):
        """The player's state once it holds the clip's current frame (HAVE_CURRENT_DATA) or has
        failed; the last state read by the deadline otherwise."""
        return harness.poll(lambda: self.media_state(feature, tag),
                            lambda m: bool(m) and (m["readyState"] >= HAVE_CURRENT_DATA or m["error"] is not None),
                            deadline_s)

    def play(self, feature, tag):
        """Starts the player from a script; answers None, or why it refused."""
        player = self.screen(feature).media(tag)
        return self.s.execute_async(PLAY, pages.ref(player)) if player else "no player"

    def expect_plays(self, feature, tag, what, start, checks):
        """The screen's clip decodes in the window's player, and plays once `start()` has started
        it: its time moves on without a media error."""
        state = self.wait_playable(feature, tag) or {}
        checks.expect(f"{what}: the player holds the clip's current data, without a media error",
                      (state.get("readyState", 0) >= HAVE_CURRENT_DATA, state.get("error")), (True, None))
        start()
        moving = harness.poll(lambda: self.media_state(feature, tag),
                              lambda m: bool(m) and not m["paused"] and m["currentTime"] > 0.3, 30) or {}
        checks.expect(f"{what}: the clip plays on", (moving.get("currentTime", 0) > 0.3, moving.get("error")),
                      (True, None))

    def media_src(self, feature, tag):
        """What the screen's player plays, as a data URL (read back from its Blob)."""
        return pages.shown_source(self.s, self.screen(feature).media(tag))

