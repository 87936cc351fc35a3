"""The video screen in the real window against the test engine: "Prepare Models" downloads the
checkpoint and the motion module (ids 2001 and 2002) from a local model hub with the progress
shown, then runs the preparation graph; a generation whose engine history names no output is
taken from disk by its run prefix, played and stored; its Download saves the clip in the user's
download folder (XDG), under the page's name and beside, never over, a file of the same name.

usage: e2e_video.py <ombrevia binary> <screenshot folder>
"""

import base64
import hashlib
import os
import re
import sys
import time

sys.dont_write_bytecode = True  # keep the source folder clean

import feature_screens as fs  # noqa: E402
import harness  # noqa: E402

VIDEO = "video"
# Just over the 10 MiB that the readiness check asks of each file.
MODEL_BYTES = 10 * 1024 * 1024 + 4096
HUB_FILES = {
    "/SG161222/Realistic_Vision_V6.0_B1_noVAE/resolve/main/Realistic_Vision_V6.0_NV_B1.safetensors":
        ("checkpoints", "realisticVisionV60B1_v51VAE.safetensors"),
    "/guoyww/animatediff/resolve/main/v3_sd15_mm.ckpt": ("animatediff_models", "v3_sd15_mm.ckpt"),
}
PROMPT = "e2e video from the disk fall-back"
RUN_FILE = re.compile(r"^VideoGen_(\d{13})_00001\.mp4$")
FINISHED = re.compile(r"Video generation finished \((WS|Log)\)\. Fetching video for prompt (\S+)\.\.\.")
PROGRESS_LINE = re.compile(r"^Model download progress \((200[12])\): (\d+)%$")
CAPTION = re.compile(r"^(\d+)% - Downloading\.\.\.$")
SAVED_CLIP = re.compile(r"^generated_video_(\d{13})\.mp4$")
# The user's download folder as user-dirs.dirs names it; a blank in it, as such names often have.
DOWNLOADS = "Saved clips"
# A link of the page with a download name, activated the way the video screen does it.
SAVE_LINK = """
const link = document.createElement('a');
link.href = arguments[0];
link.download = arguments[1];
document.body.appendChild(link);
link.click();
link.remove();
"""


def model_bytes(seed):
    block = hashlib.sha256(seed.encode()).digest() * 2048  # 64 KiB
    return (block * (MODEL_BYTES // len(block) + 1))[:MODEL_BYTES]


def caption(page):
    """The text under the preparation's progress bar."""
    return page.screen(VIDEO).progress_caption()


def generate_state(page):
    return page.screen(VIDEO).generate_state()


def prepare(page, root, hub, checks):
    checks.expect("the set-up panel", page.wait_text(VIDEO, fs.TEXTS["en"]["setup"]), True)
    page.shoot_both("video-setup")
    # The engine keeps the run's messages to itself, as though our client id were unknown to it:
    # the preparation ends by the engine's log line.
    fs.set_knobs(root, {"step_seconds": 0.02, "ignore_client_id": 1})
    page.press(VIDEO, fs.TEXTS["en"]["prepare"])
    # Caught while the first file is held on its way.
    shown = harness.poll(lambda: caption(page), lambda t: 0 < int((CAPTION.match(t) or [0, 0])[1]) < 100, 60)
    checks.expect("the download's progress is shown under the bar", bool(CAPTION.match(shown)), True)
    page.shoot_both("video-preparing")
    hub.release()
    done = page.wait_logged("Video models prepared successfully!", 120)
    checks.expect("preparation completed by the engine's log line",
                  [line.endswith("(Triggered by engine log)") for line in done], [True])
    checks.expect("the form after the preparation", bool(harness.poll(
        lambda: generate_state(page), lambda b: b is not None, 30)), True)
    checks.expect("set-up flag stored", page.s.execute("return localStorage.getItem('video_setup_done');"), "true")

    checks.expect("the hub was asked for both files, in order", hub.asked, list(HUB_FILES))
    for path, (folder, name) in HUB_FILES.items():
        target = os.path.join(root, "ComfyUI", "models", folder, name)
        stored = b""
        if os.path.isfile(target):
            with open(target, "rb") as f:
                stored = f.read()
        checks.expect(f"{folder}/{name} holds the hub's file", stored == hub.files[path], True)
    lines = [line.split("] ", 1)[1] for line in page.logs()]
    # Only whole multiples of 5 are logged, each once in a row; which ones depends on the sizes
    # of the pieces that arrive, but the end of the first file is always among them.
    progress = [PROGRESS_LINE.match(line).groups() for line in lines if PROGRESS_LINE.match(line)]
    percents = [int(p) for _, p in progress]
    checks.expect("download progress logged at multiples of 5, none twice in a row",
                  (all(p % 5 == 0 for p in percents), all(a != b for a, b in zip(percents, percents[1:])),
                   ("2001", "100") in progress), (True, True, True))
    announced = [line for line in lines if line.startswith(("Downloading ", "All video models"))]
    checks.expect("the download lines", announced, [
        "Downloading required video models...",
        "Downloading realisticVisionV60B1_v51VAE.safetensors (SD Checkpoint)...",
        "Downloading v3_sd15_mm.ckpt (AnimateDiff Motion Module)...",
        "All video models downloaded successfully.",
    ])
    checks.expect("the readiness check now answers true", page.invoke("check_video_model_ready"), {"ok": True})
    page.shoot_both("video-form")


def generate(page, root, checks):
    # The engine writes the clip but its history names no output: the page must look on disk.
    # It prints no log line at the end, so the run ends by its own messages, which the engine
    # sends to our relay because the prompt went out under the relay's client id.
    # Held before its last step while the generating view is checked and photographed.
    knobs = {"step_seconds": 0.02, "no_output_refs": 1, "quiet_finish": 1}
    fs.set_knobs(root, dict(knobs, hold=1))
    before = set(fs.output_files(root))
    screen = page.screen(VIDEO)
    page.type_prompt(VIDEO, PROMPT)
    page.s.click(screen.resolution_option("3"))
    checks.expect("the low-resolution size chosen", screen.read(screen.resolution(), "return e.value;"), "3")
    page.s.click(screen.generate())
    moving = lambda b: bool(b) and b["disabled"] and bool(re.search(r"\(([1-9]\d*)%\)$", b["text"]))  # noqa: E731
    checks.expect("generating, with the progress in the button",
                  moving(harness.poll(lambda: generate_state(page), moving, 60)), True)
    page.shoot_both("video-generating")
    checks.expect("the run was held before its last step meanwhile", bool(fs.held_run(PROMPT)), True)
    fs.set_knobs(root, knobs)
    saved = page.wait_logged("Video saved to history (disk fallback)!", 90)
    checks.expect("the clip came from disk", bool(saved), True)
    lines = [line.split("] ", 1)[1] for line in page.logs()]
    checks.expect("the history had no video, so the disk was asked",
                  "No video output in history. Trying disk fallback..." in lines, True)
    reports = [m.groups() for m in map(FINISHED.search, lines) if m]
    checks.expect("one completion, by the run's own WebSocket message", [source for source, _ in reports], ["WS"])
    entry = fs.engine_history(reports[0][1]) if reports else None
    checks.expect("the engine's history of the run names no output", (entry or {}).get("outputs"), {})

    new = [name for name in set(fs.output_files(root)) - before if RUN_FILE.match(name)]
    checks.expect("the run wrote one clip with its own prefix", len(new), 1)
    src = harness.poll(lambda: page.media_src(VIDEO, "video"), lambda s: bool(s) and s.startswith("data:"), 30)
    mime, body = fs.data_url_parts(src)
    checks.expect("the player plays that file", (mime, bool(new) and body == fs.read_output(root, new[0])),
                  ("video/mp4", True))
    items = [i for i in page.history() if i.get("item_type") == "video"]
    checks.expect("one video history item", len(items), 1)
    if items:
        checks.expect("the history item", (items[0].get("prompt"), items[0].get("video_url") == src,
                                           items[0].get("width"), items[0].get("height")), (PROMPT, True, 512, 512))
    checks.expect("idle again", harness.poll(lambda: generate_state(page), lambda b: b and not b["disabled"], 30)
                  ["disabled"], False)
    # The player and its download button lie below the fold, where a user scrolls.
    page.screen(VIDEO).read(page.screen(VIDEO).download(), "e.scrollIntoView({block: 'end'});")
    page.shoot_both("video-result")
    play(page, checks)
    return src


def play(page, checks):
    """The engine's H.264 clip decodes in the window's player and plays; a clip without sound may
    start without a user's gesture."""
    page.expect_plays(VIDEO, "video", "the H.264 clip",
                      lambda: checks.expect("the player starts", page.play(VIDEO, "video"), None), checks)
    # Paused for its pictures: on a loaded machine, the web process once hung for good in
    # GStreamer's MP4 demuxer (its main thread waiting for the demuxer's stream lock, the
    # demuxer's thread for a full queue) while a snapshot was taken of the playing clip.
    page.screen(VIDEO).read(page.screen(VIDEO).media("video"), "e.pause();")
    checks.expect("the player pauses", bool(harness.poll(lambda: page.media_state(VIDEO, "video"),
                                                         lambda m: bool(m) and m["paused"], 30)), True)
    # Now that the player has the clip's size, its controls and the download button come into view.
    page.screen(VIDEO).read(page.screen(VIDEO).download(), "e.scrollIntoView({block: 'end'});")
    page.shoot_both("video-playing")


def saved_files(folder):
    """{name: bytes} of the files in the folder."""
    if not os.path.isdir(folder):
        return {}
    out = {}
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as f:
            out[name] = f.read()
    return out


def wait_saved(folder, name_matches, body, deadline_s=60):
    """The name of a file in the folder whose name matches and which holds `body`, once the
    download has finished writing it; None by the deadline."""
    def found():
        return [n for n, b in saved_files(folder).items() if name_matches(n) and b == body]

    names = harness.poll(found, bool, deadline_s)
    return names[0] if names else None


def as_data_url(body):
    return "data:video/mp4;base64," + base64.b64encode(body).decode()


def download(page, home, src, checks):
    folder = os.path.join(home, DOWNLOADS)
    _, clip = fs.data_url_parts(src)
    checks.expect("the clip is there to save", len(clip) > 0, True)
    before_ms = int(time.time() * 1000)
    page.s.click(page.screen(VIDEO).download())
    name = wait_saved(folder, SAVED_CLIP.match, clip)
    after_ms = int(time.time() * 1000)
    checks.expect("Download saved the clip as generated_video_{ms}.mp4 in the XDG download folder",
                  bool(name) and before_ms <= int(SAVED_CLIP.match(name)[1]) <= after_ms, True)
    checks.expect("nothing was saved outside that folder, nor in the fall-back ~/Downloads",
                  (sorted(n for n in os.listdir(home) if n.endswith(".mp4")),
                   os.path.exists(os.path.join(home, "Downloads"))), ([], False))

    # Only data URLs and the page's own addresses are saved: a blob link is neither shown nor
    # saved; the saves that follow show that it has had its turn.
    page.s.execute("const b = new Blob([new Uint8Array([1, 2, 3])]);"
                   " const l = document.createElement('a'); l.href = URL.createObjectURL(b);"
                   " l.download = 'from_blob.mp4'; document.body.appendChild(l); l.click(); l.remove();")
    first, second = b"first clip", b"second clip"
    page.s.execute(SAVE_LINK, as_data_url(first), "generated_video_1.mp4")
    checks.expect("a name not yet taken is used as it is",
                  wait_saved(folder, lambda n: n == "generated_video_1.mp4", first), "generated_video_1.mp4")
    page.s.execute(SAVE_LINK, as_data_url(second), "generated_video_1.mp4")
    checks.expect("a taken name gets a number before its extension",
                  wait_saved(folder, lambda n: n == "generated_video_1 (1).mp4", second),
                  "generated_video_1 (1).mp4")
    page.s.execute(SAVE_LINK, as_data_url(first), "../../escape.mp4")
    checks.expect("a name with folders in it stays one file in the download folder",
                  bool(wait_saved(folder, lambda n: "escape" in n, first)), True)
    saved = saved_files(folder)
    checks.expect("the download folder holds these files and no other",
                  sorted(saved), sorted(([name] if name else []) +
                                        ["generated_video_1.mp4", "generated_video_1 (1).mp4", "escape.mp4"]))
    checks.expect("the first file was not overwritten", saved.get("generated_video_1.mp4"), first)
    checks.expect("the page is still the application's", page.s.url().startswith(harness.ORIGIN), True)


def use_download_folder(home):
    """The user's download folder, as xdg-user-dirs writes it down."""
    config = os.path.join(home, ".config")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "user-dirs.dirs"), "w", encoding="utf-8") as f:
        f.write(f'# written by e2e_video\nXDG_DOWNLOAD_DIR="$HOME/{DOWNLOADS}"\n')


def run(binary, screenshots, display, home, checks):
    files = {path: model_bytes(path) for path in HUB_FILES}
    # The first file sent a piece every three seconds, no further than half its size, until the
    # test has seen the progress.
    first = next(iter(HUB_FILES))
    with fs.FileServer(files, piece=256 * 1024, hold_at={first: MODEL_BYTES // 2 // 65536 * 65536},
                       creep_s=3.0) as hub:
        root, _ = fs.make_engine_root(home, ["ComfyUI-AnimateDiff-Evolved", "ComfyUI-VideoHelperSuite"])
        use_download_folder(home)
        env = harness.app_environment(display, home)
        env["OMBREVIA_MODEL_HUB_URL"] = hub.base
        with harness.web_driver(env, os.path.join(home, "webdriver.log")) as driver_url, \
                harness.app_session(driver_url, binary, checks, script_ms=harness.SCRIPT_MS) as session:
            checks.expect("the page is told the local hub",
                          session.execute("return window.ombrevia.config.addresses.modelHub;"), hub.base)
            harness.start_with_root(session, root, checks, language="en")
            checks.expect("engine Running", harness.wait_status(session, "Running"), "Running")
            page = fs.Page(session, screenshots)
            checks.expect("video tab opens", page.open_tab(VIDEO), True)
            prepare(page, root, hub, checks)
            src = generate(page, root, checks)
            download(page, home, src, checks)
            failures = [line for line in page.logs() if "failed" in line.lower() and "Engine Poll Error" not in line]
            checks.expect("no failure in the page's log", failures, [])


if __name__ == "__main__":
    sys.exit(harness.main(run))
