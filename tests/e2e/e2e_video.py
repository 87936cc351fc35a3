"""The video screen in the real window against the test engine: "Prepare Models" downloads the
checkpoint and the motion module (ids 2001 and 2002) from a local model hub with the progress
shown, then runs the preparation graph; a generation whose engine history names no output is
taken from disk by its run prefix, played and stored.

usage: e2e_video.py <ombrevia binary> <screenshot folder>
"""

import hashlib
import os
import re
import sys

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
FINISHED = re.compile(r"Video generation finished \(Log\)\. Fetching video for prompt (\S+)\.\.\.")
PROGRESS_LINE = re.compile(r"^Model download progress \((200[12])\): (\d+)%$")
CAPTION = re.compile(r"^(\d+)% - Downloading\.\.\.$")


def model_bytes(seed):
    block = hashlib.sha256(seed.encode()).digest() * 2048  # 64 KiB
    return (block * (MODEL_BYTES // len(block) + 1))[:MODEL_BYTES]


def caption(page):
    """The text under the preparation's progress bar."""
    return page.s.execute(
        "const b = document.querySelector(arguments[0] + ' [role=progressbar]');"
        " const p = b && b.parentElement.nextElementSibling; return p ? p.textContent : '';",
        fs.CONTAINER[VIDEO]) or ""


def generate_state(page):
    return page.s.execute(
        "const b = document.getElementById('video-generate-button');"
        " return b ? {text: b.textContent, disabled: b.disabled} : null;")


def prepare(page, root, hub, checks):
    checks.expect("the set-up panel", page.wait_text(VIDEO, fs.TEXTS["en"]["setup"]), True)
    page.shoot_both("video-setup")
    fs.set_knobs(root, {"step_seconds": 0.3})
    page.press(VIDEO, fs.TEXTS["en"]["prepare"])
    # Caught while the first file is on its way.
    shown = harness.poll(lambda: caption(page), lambda t: 0 < int((CAPTION.match(t) or [0, 0])[1]) < 100, 20)
    checks.expect("the download's progress is shown under the bar", bool(CAPTION.match(shown)), True)
    page.shoot_both("video-preparing")
    done = page.wait_logged("Video models prepared successfully!", 60)
    checks.expect("preparation completed by the engine's log line",
                  [line.endswith("(Triggered by engine log)") for line in done], [True])
    checks.expect("the form after the preparation", bool(harness.poll(
        lambda: generate_state(page), lambda b: b is not None, 10)), True)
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
    fs.set_knobs(root, {"step_seconds": 0.25, "no_output_refs": 1})
    before = set(fs.output_files(root))
    page.type_into("#video-prompt-input", PROMPT)
    page.s.click(page.s.find_css("#video-resolution-input option[value='3']"))
    checks.expect("the low-resolution size chosen", page.s.execute(
        "return document.getElementById('video-resolution-input').value;"), "3")
    page.s.click(page.s.find_css("#video-generate-button"))
    moving = lambda b: bool(b) and b["disabled"] and bool(re.search(r"\(([1-9]\d*)%\)$", b["text"]))  # noqa: E731
    checks.expect("generating, with the progress in the button",
                  moving(harness.poll(lambda: generate_state(page), moving, 15)), True)
    page.shoot_both("video-generating")
    saved = page.wait_logged("Video saved to history (disk fallback)!", 40)
    checks.expect("the clip came from disk", bool(saved), True)
    lines = [line.split("] ", 1)[1] for line in page.logs()]
    checks.expect("the history had no video, so the disk was asked",
                  "No video output in history. Trying disk fallback..." in lines, True)
    reports = [m[1] for m in map(FINISHED.search, lines) if m]
    checks.expect("one completion, by the engine's log line", len(reports), 1)
    entry = fs.engine_history(reports[0]) if reports else None
    checks.expect("the engine's history of the run names no output", (entry or {}).get("outputs"), {})

    new = [name for name in set(fs.output_files(root)) - before if RUN_FILE.match(name)]
    checks.expect("the run wrote one clip with its own prefix", len(new), 1)
    src = harness.poll(lambda: page.media_src(VIDEO, "video"), lambda s: bool(s) and s.startswith("data:"), 10)
    mime, body = fs.data_url_parts(src)
    checks.expect("the player plays that file", (mime, bool(new) and body == fs.read_output(root, new[0])),
                  ("video/mp4", True))
    items = [i for i in page.history() if i.get("item_type") == "video"]
    checks.expect("one video history item", len(items), 1)
    if items:
        checks.expect("the history item", (items[0].get("prompt"), items[0].get("video_url") == src,
                                           items[0].get("width"), items[0].get("height")), (PROMPT, True, 512, 512))
    checks.expect("idle again", harness.poll(lambda: generate_state(page), lambda b: b and not b["disabled"], 10)
                  ["disabled"], False)
    # The player and its download button lie below the fold, where a user scrolls.
    page.s.execute("document.querySelector(arguments[0] + ' video ~ button').scrollIntoView({block: 'end'});",
                   fs.CONTAINER[VIDEO])
    page.shoot_both("video-result")


def run(binary, screenshots, display, home, checks):
    files = {path: model_bytes(path) for path in HUB_FILES}
    # About three seconds a file, so the progress can be seen.
    with fs.FileServer(files, piece=256 * 1024, pause_s=0.07) as hub:
        root, _ = fs.make_engine_root(home, ["ComfyUI-AnimateDiff-Evolved", "ComfyUI-VideoHelperSuite"])
        env = harness.app_environment(display, home)
        env["OMBREVIA_MODEL_HUB_URL"] = hub.base
        with harness.web_driver(env, os.path.join(home, "webdriver.log")) as driver_url, \
                harness.app_session(driver_url, binary, checks) as session:
            checks.expect("the page is told the local hub",
                          session.execute("return window.ombrevia.config.addresses.modelHub;"), hub.base)
            harness.start_with_root(session, root, checks, language="en")
            checks.expect("engine Running", harness.wait_status(session, "Running"), "Running")
            page = fs.Page(session, screenshots)
            checks.expect("video tab opens", page.open_tab(VIDEO), True)
            prepare(page, root, hub, checks)
            generate(page, root, checks)
            failures = [line for line in page.logs() if "failed" in line.lower() and "Engine Poll Error" not in line]
            checks.expect("no failure in the page's log", failures, [])


if __name__ == "__main__":
    sys.exit(harness.main(run))
