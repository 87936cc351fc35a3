"""The music and voice screens in the real window against the test engine: the models prepared
through "Prepare Models", then generations whose end reaches the page by the engine's log line,
by the WebSocket, by both, and (voice) by neither, where the safety check's history read finds
it. Each shows the engine's clip in its player and stores one history item under its own prompt.
Then an image run queued before a music run and before a voice run: the image run ends first,
and each run still shows and stores its own result; and a failing node whose error text shows.

usage: e2e_audio.py <ombrevia binary> <screenshot folder>
"""

import base64
import io
import os
import re
import sys
import wave

sys.dont_write_bytecode = True  # keep the source folder clean

import e2e_image as image_screen  # noqa: E402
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
# The node class that fails in the error run.
MAKER = {"music": "AudioLDM2Node", "voice": "ParlerTTS_Sampler"}
PERCENT = re.compile(r"\((\d+)%\)$")
FINISHED = re.compile(r"(Music|Voice) generation finished \((WS|Log)\)\. Fetching audio for prompt (\S+)\.\.\.")
IMAGE_TAB = "nav > div:nth-child(2) > button:nth-child(1)"
# The image screen asks for a checkpoint it can use; sparse, so it takes no disk.
CHECKPOINT = "dreamshaper_e2e.safetensors:1073741824"

FAILURE_TEXTS = ("generation failed", "Preparation failed", "Failed to fetch", "Disk fetch", "Operation failed")

# Which completion signals reach the page (engine knobs), and which the page then acts on. The
# engine sends this program's run messages to its socket, as its prompts carry its client id;
# "ignore_client_id" makes it keep them to itself. In "both" the engine holds the run back from its
# history until the page has taken the final message, so the line, which names no prompt, is not
# taken. In "safety check" the send is answered only once the run has ended, so the history read
# a second later finds it finished.
MODES = {
    "log": ({"ignore_client_id": 1}, ["Log"]),
    "WS": ({"quiet_finish": 1}, ["WS"]),
    "both": ({"hold_history": 1}, ["WS"]),
    "safety check": ({"quiet_finish": 1, "ignore_client_id": 1, "answer_after_run": 1}, ["safety"]),
}
# Sampling steps where nothing waits on their length.
QUICK_STEP_S = 0.02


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


def texts(lines):
    return [line.split("] ", 1)[1] for line in lines]


def prepare(page, feature, root, checks):
    label = LABEL[feature]
    checks.expect(f"{feature}: the set-up panel", page.wait_text(feature, fs.TEXTS["en"]["setup"]), True)
    page.shoot_both(f"{feature}-setup")
    # The run's messages kept from the page: its end comes by the engine's log line alone. Held
    # before its last step until the preparing view has been checked and photographed.
    knobs = {"step_seconds": QUICK_STEP_S, "ignore_client_id": 1}
    fs.set_knobs(root, dict(knobs, hold=1))
    page.press(feature, fs.TEXTS["en"]["prepare"])
    # Written at once, so the check after the run finds them however long the pictures take.
    target = os.path.join(root, "ComfyUI", *MODEL_FILES[feature])
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "w", encoding="utf-8") as f:
        f.write("{}")
    checks.expect(f"{feature}: preparing", page.wait_text(feature, fs.TEXTS["en"]["preparing"]), True)
    checks.expect(f"{feature}: the preparation's progress moves with the engine's log",
                  (harness.poll(lambda: progress_bar(page, feature), lambda p: (p or 0) > 0, 60) or 0) > 0, True)
    page.shoot_both(f"{feature}-preparing")
    checks.expect(f"{feature}: the preparation was held before its last step meanwhile",
                  bool(harness.poll(lambda: fs.engine_state()["held_runs"], bool, 60)), True)
    fs.set_knobs(root, knobs)
    done = page.wait_logged(f"{label} models prepared successfully!")
    checks.expect(f"{feature}: preparation completed once, by the engine's log line", texts(done),
                  [f"{label} models prepared successfully! (Triggered by engine log)"])
    checks.expect(f"{feature}: the form after the re-check", page.wait_text(feature, fs.TEXTS["en"][feature]), True)
    checks.expect(f"{feature}: set-up flag stored",
                  page.s.execute("return localStorage.getItem(arguments[0]);", f"{feature}_setup_done"), "true")
    page.shoot_both(f"{feature}-form")


DURATION_SLIDER = "#music-duration-input"
# The music node takes 1 to 60 seconds; the slider's end is the most it may send.
LONGEST_MUSIC_S = 60


def duration_at_end(page, checks):
    """The music slider moved to its end from the keyboard, as a user may; answers the seconds
    shown beside it."""
    page.s.send_keys(page.s.find_css(DURATION_SLIDER), "\ue010")  # End
    read = lambda: page.s.execute(  # noqa: E731
        "const s = document.querySelector(arguments[0]);"
        " return s ? {value: s.value, max: s.max, shown: s.nextElementSibling.textContent} : null;", DURATION_SLIDER)
    slider = harness.poll(read, lambda r: bool(r) and r["value"] != "10", 30) or {}
    checks.expect("music: the slider ends at 60 seconds, shown beside it",
                  (slider.get("value"), slider.get("max"), (slider.get("shown") or "").startswith("60")),
                  (str(LONGEST_MUSIC_S), str(LONGEST_MUSIC_S), True))
    page.shoot_both("music-duration-end")


# The play button's centre, from the left of the window's audio player.
PLAY_BUTTON_X = 56


def wav_seconds(body):
    try:
        with wave.open(io.BytesIO(body)) as clip:
            return round(clip.getnframes() / clip.getframerate())
    except (wave.Error, EOFError):
        return None


def playable(page, feature, what, checks):
    """The clip shown decodes in the window's player and plays; left paused again at its start."""
    player = f"{fs.CONTAINER[feature]} audio"

    def press_play():
        # Audible media start only on a user's gesture: a click on the player's play button, the
        # second of its controls from the left.
        width = page.s.execute("return document.querySelector(arguments[0]).getBoundingClientRect().width;", player)
        page.s.click_at(page.s.find_css(player), -width / 2 + PLAY_BUTTON_X)

    page.expect_plays(feature, "audio", what, press_play, checks)
    page.s.execute("const a = document.querySelector(arguments[0] + ' audio'); a.pause(); a.currentTime = 0;",
                   fs.CONTAINER[feature])


def stored_clip(page, feature, root, prompt, what, checks):
    """The history item of `prompt` and the clip shown: both the engine's file of that item's
    own prompt. Answers (prompt id, the clip's bytes)."""
    sent = harness.poll(lambda: [i for i in page.history() if i.get("prompt") == prompt], bool, 30) or []
    checks.expect(f"{what}: one history item", len(sent), 1)
    prompt_id = sent[0]["id"] if sent else None
    names = fs.output_names(fs.engine_history(prompt_id), "audio") if prompt_id else []
    checks.expect(f"{what}: the engine's history of the stored prompt names a WAV",
                  bool(names) and names[0].endswith(".wav"), True)
    src = harness.poll(lambda: page.media_src(feature, "audio"), lambda s: bool(s) and s.startswith("data:"), 30)
    mime, body = fs.data_url_parts(src)
    clip = fs.read_output(root, names[0]) if names else b"?"
    checks.expect(f"{what}: the player plays the engine's file of its own prompt",
                  (mime.startswith("audio/") if mime else False, body == clip), (True, True))
    if sent:
        item = sent[0]
        _, stored = fs.data_url_parts(item.get("audio_url"))
        checks.expect(f"{what}: the history item holds that file", (item.get("item_type"), stored == clip,
                                                                   item.get("width"), item.get("height")),
                      (feature, True, 0, 0))
        if feature == "voice":
            checks.expect(f"{what}: the description in negative_prompt", item.get("negative_prompt"),
                          "A female speaker with a clear and calm voice.")
    return prompt_id, body


def generate(page, feature, root, mode, prompt, checks, screenshots=False):
    """One generation with the completion signals of `mode`; answers (prompt id, clip bytes)."""
    label = LABEL[feature]
    what = f"{feature} ({mode})"
    knobs, acted_on = MODES[mode]
    # The run is held before its last step while the generating view is photographed, and (voice)
    # until the safety check's history read, a second after the send, has found it unfinished.
    safety_read = feature == "voice" and mode in ("log", "WS")
    hold = screenshots or safety_read
    fs.set_knobs(root, dict(knobs, step_seconds=QUICK_STEP_S, **({"hold": 1} if hold else {})))
    fetched_before = len(page.logged(f"{label} fetched"))
    lines_before = len(page.logs())
    page.type_into(PROMPT_INPUT[feature], prompt)
    page.press(feature, fs.TEXTS["en"][feature])
    if hold:
        held = fs.held_run(prompt)
        checks.expect(f"{what}: the run is held before its last step", bool(held), True)
    if screenshots:
        checks.expect(f"{what}: generating", bool(harness.poll(lambda: busy(page, feature), bool, 30)), True)
        moving = lambda t: int((PERCENT.search(t or "") or [0, 0])[1]) > 0  # noqa: E731
        shown = harness.poll(lambda: generate_label(page, feature), moving, 30)
        checks.expect(f"{what}: the button shows the progress", moving(shown), True)
        page.shoot_both(f"{feature}-generating")
    if safety_read:
        checks.expect(f"{what}: the safety check read the history while the run was held",
                      bool(held) and fs.engine_asked(f"/history/{held}"), True)
    unheld = {k: v for k, v in knobs.items() if not k.startswith("hold")}
    if hold:
        fs.set_knobs(root, dict(unheld, step_seconds=QUICK_STEP_S))
    if mode == "both":
        checks.expect(f"{what}: the final message was taken while the history held the run back",
                      bool(page.wait_logged(f"{label} generation finished (WS)")), True)
        fs.set_knobs(root, dict(unheld, step_seconds=QUICK_STEP_S))
    fetched = harness.poll(lambda: page.logged(f"{label} fetched"), lambda l: len(l) > fetched_before, 90)
    new_lines = texts(page.logs()[lines_before:])
    checks.expect(f"{what}: fetched once", texts(fetched[fetched_before:]), [f"{label} fetched successfully!"])
    prompt_id, clip = stored_clip(page, feature, root, prompt, what, checks)
    reports = [m.groups() for m in map(FINISHED.search, new_lines) if m]
    safety = "Found finished voice generation in history during safety check." in new_lines
    signals = sorted({via for _, via, _ in reports} | ({"safety"} if safety else set()))
    checks.expect(f"{what}: the completion signal the page acted on", signals, acted_on)
    checks.expect(f"{what}: one report, naming the stored prompt", [pid for _, _, pid in reports],
                  [] if safety else [prompt_id])
    if mode == "both":
        checks.expect(f"{what}: the engine's line came and was not taken",
                      any("Prompt executed in" in line for line in new_lines), True)
    checks.expect(f"{what}: idle again", harness.poll(lambda: busy(page, feature), lambda b: b is False, 30), False)
    if screenshots:
        # The player has read the clip, so the picture shows its length.
        playable(page, feature, what, checks)
        page.shoot_both(f"{feature}-result")
    return prompt_id, clip


def image_behind(page, feature, root, prompt, image_prompt, messages, checks):
    """An image run from the image screen, then this screen's run queued behind it. The image
    run ends first, its line and (with `messages`, the engine sending this program its run
    messages) its final message coming while ours is tracked; ours runs longer than the five
    attempts of a retrieval would wait. Answers (our prompt id, our clip's bytes)."""
    label = LABEL[feature]
    what = f"{feature} behind an image run ({'with' if messages else 'without'} run messages)"
    session = page.s
    knobs = {} if messages else {"ignore_client_id": 1}
    # The image run held before its last step until ours is queued behind it.
    fs.set_knobs(root, dict(knobs, step_seconds=QUICK_STEP_S, hold=1))
    session.click(session.find_css(IMAGE_TAB))
    checks.expect(f"{what}: the image screen", bool(image_screen.image_screen(session)), True)
    image_screen.type_prompt(session, image_prompt)
    session.click(session.find_css(image_screen.GENERATE))
    sampling = lambda t: int((image_screen.PERCENT.search(t or "") or [0, 0])[1]) > 0  # noqa: E731
    checks.expect(f"{what}: the image run samples", sampling(harness.poll(
        lambda: session.execute(harness.TEXT_OF, image_screen.PREVIEW), sampling, 60, step_s=0.05)), True)
    checks.expect(f"{what}: the image run is held before its last step", bool(fs.held_run(image_prompt)), True)
    checks.expect(f"{what}: tab opens", page.open_tab(feature), True)
    fetched_before = len(page.logged(f"{label} fetched"))
    lines_before = len(page.logs())
    page.type_into(PROMPT_INPUT[feature], prompt)
    page.press(feature, fs.TEXTS["en"][feature])
    ours = lambda q: any(fs.holds_text(graph, prompt) for _, graph in q[0] + q[1])  # noqa: E731
    running, pending = harness.poll(fs.engine_queue, ours, 60)
    checks.expect(f"{what}: queued while the image runs",
                  ([fs.holds_text(graph, image_prompt) for _, graph in running],
                   [fs.holds_text(graph, prompt) for _, graph in pending]), ([True], [True]))
    image_id = running[0][0] if running else None
    # The image goes on; ours, read at the start of its sampling loop, ends well after it, later
    # than the five attempts of a retrieval would wait.
    fs.set_knobs(root, dict(knobs, step_seconds=1.0 if feature == "music" else 2.0))

    fetched = harness.poll(lambda: page.logged(f"{label} fetched"), lambda l: len(l) > fetched_before, 120)
    new_lines = texts(page.logs()[lines_before:])
    checks.expect(f"{what}: fetched once", texts(fetched[fetched_before:]), [f"{label} fetched successfully!"])
    checks.expect(f"{what}: no failure on the way",
                  [line for line in new_lines if any(text in line for text in FAILURE_TEXTS)], [])
    prompt_id, clip = stored_clip(page, feature, root, prompt, what, checks)
    reports = [(via, pid) for _, via, pid in (m.groups() for m in map(FINISHED.search, new_lines) if m)]
    checks.expect(f"{what}: one report, naming its own prompt", [pid for _, pid in reports], [prompt_id])
    # The report comes after the image's line: the page waited for its own end.
    image_done = [i for i, line in enumerate(new_lines) if "Prompt executed in" in line]
    report_at = [i for i, line in enumerate(new_lines) if FINISHED.search(line)]
    checks.expect(f"{what}: the image run ended while ours was tracked, and ours was reported after",
                  bool(image_done) and bool(report_at) and image_done[0] < report_at[0], True)
    checks.expect(f"{what}: idle again", harness.poll(lambda: busy(page, feature), lambda b: b is False, 30), False)

    # The image run, back on its screen: its own image, shown and stored.
    session.click(session.find_css(IMAGE_TAB))
    image_entry = fs.engine_history(image_id) if image_id else None
    names = fs.output_names(image_entry, "images")
    png = fs.read_output(root, names[0]) if names else b"?"
    shown = harness.poll(lambda: image_screen.preview_image(session), bool, 60)
    checks.expect(f"{what}: the image screen shows the image run's own file",
                  image_screen.data_url_bytes(shown) == png, True)
    items = harness.poll(lambda: [i for i in page.history() if i.get("prompt") == image_prompt], bool, 30) or []
    checks.expect(f"{what}: the image is stored once, with its own file",
                  [base64.b64decode((i.get("image_url") or ",").split(",", 1)[1]) == png for i in items], [True])
    page.shoot_both(f"{feature}-after-image")
    checks.expect(f"{what}: back to the {feature} tab", page.open_tab(feature), True)
    return prompt_id, clip


def failing_run(page, feature, root, messages, checks):
    """A node of ours fails: the error's text shows, and nothing is fetched or stored. With
    `messages` the error comes as a message; without, the history holds it when the page checks
    the engine's line."""
    what = f"{feature} with a failing node ({'with' if messages else 'without'} run messages)"
    message = f"e2e {feature} failure {'by message' if messages else 'in the history'}"
    knobs = {} if messages else {"ignore_client_id": 1}
    fs.set_knobs(root, dict(knobs, step_seconds=QUICK_STEP_S, fail_node=MAKER[feature], fail_message=message))
    lines_before = len(page.logs())
    prompt = f"e2e {feature} that fails {'by message' if messages else 'in the history'}"
    page.type_into(PROMPT_INPUT[feature], prompt)
    page.press(feature, fs.TEXTS["en"][feature])
    shown = page.wait_logged(f"Operation failed: {message}")
    checks.expect(f"{what}: the error's text is logged once as an error", texts(shown),
                  [f"Engine Error: Operation failed: {message}"])
    checks.expect(f"{what}: idle again", harness.poll(lambda: busy(page, feature), lambda b: b is False, 30), False)
    new_lines = texts(page.logs()[lines_before:])
    checks.expect(f"{what}: nothing fetched", [line for line in new_lines if "fetched" in line or FINISHED.search(line)],
                  [])
    checks.expect(f"{what}: nothing stored", [i for i in page.history() if i.get("prompt") == prompt], [])
    fs.set_knobs(root, {})


def run(binary, screenshots, display, home, checks):
    root, _ = fs.make_engine_root(home, ["ComfyUI_VLM_nodes", "ComfyUI_ParlerTTS"], checkpoints=[CHECKPOINT])
    env = harness.app_environment(display, home)
    with harness.web_driver(env, os.path.join(home, "webdriver.log")) as driver_url, \
            harness.app_session(driver_url, binary, checks, script_ms=harness.SCRIPT_MS) as session:
        harness.start_with_root(session, root, checks, language="en")
        checks.expect("engine Running", harness.wait_status(session, "Running"), "Running")
        page = fs.Page(session, screenshots)
        clips = {}
        for feature in ("music", "voice"):
            checks.expect(f"{feature}: tab opens", page.open_tab(feature), True)
            prepare(page, feature, root, checks)
            if feature == "music":
                duration_at_end(page, checks)
            # Prompts of different lengths make clips of different lengths.
            clips[feature] = [
                generate(page, feature, root, "log", f"e2e {feature} by the log line", checks, screenshots=True),
                generate(page, feature, root, "WS", f"e2e {feature} by the WebSocket alone", checks),
                generate(page, feature, root, "both", f"e2e {feature} reported twice, the line first", checks),
            ]
        clips["voice"].append(generate(page, "voice", root, "safety check",
                                       "e2e voice found by the safety check, a second after the send", checks))
        longest = fs.engine_history(clips["music"][0][0]) or {}
        sent = ((longest.get("prompt") or [None, None, {}])[2].get("1") or {}).get("inputs", {})
        checks.expect("music: the slider's end reached the engine as 60 seconds, and a clip as long",
                      (sent.get("duration"), wav_seconds(clips["music"][0][1])), (LONGEST_MUSIC_S, LONGEST_MUSIC_S))
        for feature in ("music", "voice"):
            ids = [pid for pid, _ in clips[feature]]
            checks.expect(f"{feature}: each run stored under its own prompt", len(set(ids)) == len(ids), True)
        checks.expect("voice: runs in a row stored different clips",
                      len({clip for _, clip in clips["voice"]}), len(clips["voice"]))

        failures = [line for line in page.logs() if any(text in line for text in FAILURE_TEXTS)]
        checks.expect("no failure of the screens in the page's log", failures, [])

        # Music with the engine sending this program its run messages, voice without.
        for feature, messages in (("music", True), ("voice", False)):
            checks.expect(f"{feature}: tab opens again", page.open_tab(feature), True)
            before = clips[feature][-1][1]
            _, clip = image_behind(page, feature, root, f"e2e {feature} queued behind an image run",
                                   f"e2e image queued before the {feature} run", messages, checks)
            checks.expect(f"{feature}: the run behind the image stored a clip of its own, not the run's before",
                          clip != before, True)
            for by_message in (True, False):
                failing_run(page, feature, root, by_message, checks)


if __name__ == "__main__":
    sys.exit(harness.main(run))
