"""The engine killed (SIGKILL) in the middle of a run, in the real window: an image run held
before its last step ends at once with an alert that says the engine stopped and why, the screen
leaves "Generating", nothing of the dead prompt is fetched after the restart, and the next
Generate works; a music run killed the same way ends with its own alert.

usage: e2e_engine_killed.py <ombrevia binary> <screenshot folder>
"""

import os
import signal
import sys

sys.dont_write_bytecode = True  # keep the source folder clean

import e2e_first_run as first_run  # noqa: E402
import e2e_image as image  # noqa: E402
import feature_screens as fs  # noqa: E402
import harness  # noqa: E402
import pages  # noqa: E402

CHECKPOINT = f"{image.CHECKPOINT}:{image.CHECKPOINT_BYTES}"
KNOBS = {"step_seconds": 0.05}
# The status's reason, which may go on with the engine's last line of error output.
REASON = "The engine stopped: ComfyUI was ended by signal 9"
MUSIC_MODEL = ("models", "LLavacheckpoints", "files_for_audioldm2", "model_index.json")


def kill_engine(root, checks, what):
    pids = first_run.engine_pids(root)
    checks.expect(f"{what}: the engine process is found", bool(pids), True)
    for pid in pids:
        os.kill(pid, signal.SIGKILL)


def alerts_since(dialog_log, before):
    return [a.get("message") for a in harness.dialog_questions(dialog_log)[before:]
            if a.get("dialog") == "message"]


def wait_alerts(dialog_log, before, deadline_s=60):
    return harness.poll(lambda: alerts_since(dialog_log, before), bool, deadline_s) or []


def says(alerts, start):
    """Whether there is one alert and it begins with `start`."""
    return len(alerts) == 1 and alerts[0].startswith(start)


def accepted_id(lines):
    ids = [line.split("Prompt accepted! ID: ", 1)[1].split(".", 1)[0]
           for line in lines if "Prompt accepted! ID: " in line]
    return ids[-1] if ids else None


def restart(session, checks, what):
    session.click(pages.Header(session).restart())
    checks.expect(f"{what}: the restart brings the engine back", harness.wait_status(session, "Running", 120),
                  "Running")


def image_run(session, root, dialog_log, screenshots, checks):
    checks.expect("image screen with Generate enabled", bool(image.image_screen(session)), True)
    image.watch_progress(session)
    fs.set_knobs(root, {**KNOBS, "hold": 1})
    prompt = "a lighthouse the engine never finishes"
    image.type_prompt(session, prompt)
    session.click(pages.ImageScreen(session).generate())
    checks.expect("image: the run is held before its last step", bool(fs.held_run(prompt)), True)
    shown = harness.poll(pages.ImageScreen(session).preview_text,
                         lambda t: int((image.PERCENT.search(t) or [0, 0])[1]) > 0, 60)
    checks.expect("image: the screen shows the run's progress", bool(image.PERCENT.search(shown or "")), True)

    before = len(harness.dialog_questions(dialog_log))
    dead = accepted_id(harness.app_logs(session))
    checks.expect("image: the engine accepted the prompt", dead is not None, True)
    kill_engine(root, checks, "image")
    alerts = wait_alerts(dialog_log, before)
    print(f"image: alerts after the kill: {alerts}")
    checks.expect("image: the run ends at once with the engine's reason",
                  says(alerts, f"Generation failed: {REASON}"), True)
    harness.screenshot(session, screenshots, "engine-killed-image-en.png")

    restart(session, checks, "image")
    checks.expect("image: Generate usable after the restart", bool(image.image_screen(session)), True)
    checks.expect("image: the screen left Generating",
                  "%" in pages.ImageScreen(session).preview_text(), False)
    # A whole run on the new engine, with its queue-empty messages, gives the dead prompt every
    # chance to be fetched by mistake.
    src = image.generate(session, root, KNOBS, "after-kill", "a lighthouse after the restart", screenshots, checks)
    checks.expect("image: the next Generate shows its image", (src or "")[:22], "data:image/png;base64,")
    fetched = [line for line in harness.app_logs(session) if f"Fetching history for ID: {dead} " in line]
    checks.expect("image: nothing of the dead prompt was fetched", fetched, [])
    checks.expect("image: no other alert came", len(alerts_since(dialog_log, before)), 1)


def music_run(session, root, dialog_log, screenshots, checks):
    page = fs.Page(session, screenshots)
    checks.expect("music: tab opens", page.open_tab("music"), True)
    checks.expect("music: the form", page.wait_text("music", fs.TEXTS["en"]["music"]), True)
    fs.set_knobs(root, {**KNOBS, "hold": 1})
    prompt = "e2e music the engine never finishes"
    page.type_prompt("music", prompt)
    page.press("music", fs.TEXTS["en"]["music"])
    checks.expect("music: the run is held before its last step", bool(fs.held_run(prompt)), True)

    before = len(harness.dialog_questions(dialog_log))
    kill_engine(root, checks, "music")
    alerts = wait_alerts(dialog_log, before)
    print(f"music: alerts after the kill: {alerts}")
    checks.expect("music: the run ends at once with the engine's reason",
                  says(alerts, f"Music generation failed: {REASON}"), True)
    checks.expect("music: the reason is in the log too",
                  bool(page.wait_logged(f"Music generation failed: {REASON}")), True)
    harness.screenshot(session, screenshots, "engine-killed-music-en.png")


def run(binary, screenshots, display, home, checks):
    # The engine's interpreter as the page starts it, so its process is found by its path.
    root = harness.make_root(home, "--extension=ComfyUI_VLM_nodes", f"--checkpoint={CHECKPOINT}", config=KNOBS)
    music_model = os.path.join(root, "ComfyUI", *MUSIC_MODEL)
    os.makedirs(os.path.dirname(music_model), exist_ok=True)
    with open(music_model, "w", encoding="utf-8") as f:
        f.write("{}")
    dialog_log = os.path.join(home, "dialogs.jsonl")
    env = harness.app_environment(display, home)
    env["OMBREVIA_TEST_DIALOG_LOG"] = dialog_log
    with harness.web_driver(env, os.path.join(home, "webdriver.log")) as driver_url, \
            harness.app_session(driver_url, binary, checks, script_ms=harness.SCRIPT_MS) as session:
        session.execute("localStorage.setItem('music_setup_done', 'true');")
        harness.start_with_root(session, root, checks, language="en")
        checks.expect("engine Running", harness.wait_status(session, "Running"), "Running")
        image_run(session, root, dialog_log, screenshots, checks)
        music_run(session, root, dialog_log, screenshots, checks)


if __name__ == "__main__":
    sys.exit(harness.main(run))
