"""The music and voice screens in the real window against the test engine: the models prepared
through "Prepare Models", then generations whose end reaches the page by the engine's log line
alone, by the WebSocket alone, by both, and (voice) by neither, where the safety check's history
read finds it. Each shows the engine's clip in its player and stores one history item.

usage: e2e_audio.py <ombrevia binary> <screenshot folder>
"""

import os
import re
import sys

sys.dont_write_bytecode = True  # keep the source folder clean

import feature_screens as fs  # noqa: E402
import harness  # noqa: E402

# Where the readiness checks look; the test engine loads nothing, so the run writes them in its
# stead while the preparation runs.
MODEL_FILES = {
    "music": ("models", "LLavacheckpoints", "files_for_audioldm2", "model_index.json"),
    "voice": ("models", "parler_tts", "parler-tts-mini-v1", "config.json"),
}
PROMPT_INPUT = {"music": "#music-prompt-input", "voice": "#voice-prompt-input"}
LABEL = {"music": "Music", "voice": "Voice"}
# Output node and list of each graph's clip in the engine's history.
OUTPUT = {"music": ("2", "audio"), "voice": ("3", "audio")}
PERCENT = re.compile(r"\((\d+)%\)$")
FINISHED = re.compile(r"(Music|Voice) generation finished \((WS|Log)\)\. Fetching audio for prompt (\S+)\.\.\.")

FAILURE_TEXTS = ("generation failed", "Preparation failed", "Failed to fetch", "Disk fetch", "Operation failed")

# Which completion signals reach the page (engine knobs), and which the page then acts on. With
# both, the engine's history shows the run a second late, so the first retrieval is still busy
# when the second report comes.
MODES = {
    "log": ({}, ["Log"]),
    "WS": ({"quiet_finish": 1, "client_messages_to_all": 1}, ["WS"]),
    "both": ({"client_messages_to_all": 1, "history_delay": 1}, ["Log", "WS"]),
    "safety check": ({"quiet_finish": 1}, ["safety"]),
}


def progress_bar(page, feature):
    return page.s.execute(
        "const b = document.querySelector(arguments[0] + ' [role=progressbar]');"
        " return b ? Number(b.getAttribute('aria-valuenow')) : null;", fs.CONTAINER[feature])


def generate_label(page, feature):
    return page.s.execute(harness.TEXT_OF, f"{fs.CONTAINER[feature]} button.w-full")


def busy(page, feature):
    """The generate button is disabled and shows its spinner."""
    return page.s.execute(
        "const b = document.querySelector(arguments[0] + ' button.w-full');"
        " return !!b && b.disabled && !!b.querySelector('.animate-spin');", fs.CONTAINER[feature])


def prepare(page, feature, root, checks):
    label = LABEL[feature]
    checks.expect(f"{feature}: the set-up panel", page.wait_text(feature, fs.TEXTS["en"]["setup"]), True)
    page.shoot_both(f"{feature}-setup")
    fs.set_knobs(root, {"step_seconds": 0.4 if feature == "music" else 0.8})
    page.press(feature, fs.TEXTS["en"]["prepare"])
    checks.expect(f"{feature}: preparing", page.wait_text(feature, fs.TEXTS["en"]["preparing"], 10), True)
    checks.expect(f"{feature}: the preparation's progress moves with the engine's log",
                  (harness.poll(lambda: progress_bar(page, feature), lambda p: (p or 0) > 0, 10) or 0) > 0, True)
    page.shoot_both(f"{feature}-preparing")
    target = os.path.join(root, "ComfyUI", *MODEL_FILES[feature])
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "w", encoding="utf-8") as f:
        f.write("{}")
    done = page.wait_logged(f"{label} models prepared successfully!", 30)
    checks.expect(f"{feature}: preparation completed by the engine's log line",
                  [line.endswith("(Triggered by engine log)") for line in done], [True])
    checks.expect(f"{feature}: the form after the re-check", page.wait_text(feature, fs.TEXTS["en"][feature]), True)
    checks.expect(f"{feature}: set-up flag stored",
                  page.s.execute("return localStorage.getItem(arguments[0]);", f"{feature}_setup_done"), "true")
    page.shoot_both(f"{feature}-form")


def generate(page, feature, root, mode, prompt, checks, screenshots=False):
    """One generation with the completion signals of `mode`; answers its prompt id."""
    label = LABEL[feature]
    what = f"{feature} ({mode})"
    knobs, acted_on = MODES[mode]
    # Slow steps where the generating view is photographed, and where the voice safety check
    # (1 s after the send) must find the run unfinished; none where it must find it finished.
    step = ((0.5 if feature == "music" else 0.8) if screenshots else 0.4 if mode == "WS"
            else 0 if mode == "safety check" else 0.02)
    fs.set_knobs(root, dict(knobs, step_seconds=step))
    fetched_before = len(page.logged(f"{label} fetched"))
    lines_before = len(page.logs())
    page.type_into(PROMPT_INPUT[feature], prompt)
    page.press(feature, fs.TEXTS["en"][feature])
    if screenshots:
        checks.expect(f"{what}: generating", bool(harness.poll(lambda: busy(page, feature), bool, 10)), True)
        moving = lambda t: int((PERCENT.search(t or "") or [0, 0])[1]) > 0  # noqa: E731
        shown = harness.poll(lambda: generate_label(page, feature), moving, 10)
        checks.expect(f"{what}: the button shows the progress", moving(shown), True)
        page.shoot_both(f"{feature}-generating")
    fetched = harness.poll(lambda: page.logged(f"{label} fetched"), lambda l: len(l) > fetched_before, 30)
    new_lines = page.logs()[lines_before:]
    checks.expect(f"{what}: fetched once", [line.split("] ", 1)[1] for line in fetched[fetched_before:]],
                  [f"{label} fetched successfully!"])
    reports = [m.groups() for m in map(FINISHED.search, new_lines) if m]
    safety = any("Found finished voice generation in history during safety check." in l for l in new_lines)
    signals = sorted({via for _, via, _ in reports} | ({"safety"} if safety else set()))
    checks.expect(f"{what}: the completion signals the page acted on", signals, acted_on)
    ids = {pid for _, _, pid in reports}
    sent = harness.poll(lambda: [i for i in page.history() if i.get("prompt") == prompt], bool, 10) or []
    prompt_id = sent[0]["id"] if sent else None
    if reports:
        checks.expect(f"{what}: the reports name the stored prompt", ids, {prompt_id})
    checks.expect(f"{what}: one history item", len(sent), 1)
    entry = fs.engine_history(prompt_id) if prompt_id else None
    node, key = OUTPUT[feature]
    name = ((entry or {}).get("outputs", {}).get(node, {}).get(key) or [{}])[0].get("filename")
    checks.expect(f"{what}: the engine's history names a WAV", bool(name) and name.endswith(".wav"), True)
    src = harness.poll(lambda: page.media_src(feature, "audio"), lambda s: bool(s) and s.startswith("data:"), 10)
    mime, body = fs.data_url_parts(src)
    clip = fs.read_output(root, name) if name else b"?"
    checks.expect(f"{what}: the player plays the engine's file", (mime.startswith("audio/") if mime else False,
                                                                  body == clip), (True, True))
    if sent:
        item = sent[0]
        checks.expect(f"{what}: the history item", (item.get("item_type"), item.get("audio_url") == src,
                                                    item.get("width"), item.get("height")), (feature, True, 0, 0))
        if feature == "voice":
            checks.expect(f"{what}: the description in negative_prompt", item.get("negative_prompt"),
                          "A female speaker with a clear and calm voice.")
    checks.expect(f"{what}: idle again", harness.poll(lambda: busy(page, feature), lambda b: b is False, 10), False)
    if screenshots:
        page.shoot_both(f"{feature}-result")
    return prompt_id


def run(binary, screenshots, display, home, checks):
    root, _ = fs.make_engine_root(home, ["ComfyUI_VLM_nodes", "ComfyUI_ParlerTTS"])
    env = harness.app_environment(display, home)
    with harness.web_driver(env, os.path.join(home, "webdriver.log")) as driver_url, \
            harness.app_session(driver_url, binary, checks) as session:
        harness.start_with_root(session, root, checks, language="en")
        checks.expect("engine Running", harness.wait_status(session, "Running"), "Running")
        page = fs.Page(session, screenshots)
        for feature in ("music", "voice"):
            checks.expect(f"{feature}: tab opens", page.open_tab(feature), True)
            prepare(page, feature, root, checks)
            generate(page, feature, root, "log", f"e2e {feature} by the log line", checks, screenshots=True)
            generate(page, feature, root, "WS", f"e2e {feature} by the WebSocket", checks)
            generate(page, feature, root, "both", f"e2e {feature} reported twice", checks)
        generate(page, "voice", root, "safety check", "e2e voice by the safety check", checks)
        failures = [line for line in page.logs() if any(text in line for text in FAILURE_TEXTS)]
        checks.expect("no failure of the screens in the page's log", failures, [])


if __name__ == "__main__":
    sys.exit(harness.main(run))
