"""The missing-extension panel of the music, voice and video screens in the real window: an
engine without the extensions' folders, so their node classes are absent; the one-click install
fetching each extension at its pinned commit from a local code-hosting stand-in, checked against
the digest of its content (an archive that differs is refused with an error line and leaves no
folder); then the restart that the panel offers (music, voice) or the alert (video, through the
dialog test double), after which the engine registers the classes and the screens ask for their
models. Before the restart, the voice screen's preparation is refused as the pinned engine
refuses a class it lacks, which opens the panel again.

usage: e2e_extensions.py <ombrevia binary> <screenshot folder>
"""

import json
import os
import sys

sys.dont_write_bytecode = True  # keep the source folder clean

import feature_screens as fs  # noqa: E402
import harness  # noqa: E402
import pages  # noqa: E402

# Repository (owner/name) of each extension folder, and the environment variable naming it.
REPOS = {
    "ComfyUI_VLM_nodes": ("gokayfem/ComfyUI_VLM_nodes", "OMBREVIA_VLM_NODES_REPO_URL"),
    "ComfyUI_ParlerTTS": ("smthemex/ComfyUI_ParlerTTS", "OMBREVIA_PARLER_TTS_REPO_URL"),
    "ComfyUI-AnimateDiff-Evolved": ("Kosinkadink/ComfyUI-AnimateDiff-Evolved", "OMBREVIA_ANIMATEDIFF_REPO_URL"),
    "ComfyUI-VideoHelperSuite": ("Kosinkadink/ComfyUI-VideoHelperSuite", "OMBREVIA_VIDEO_HELPER_SUITE_REPO_URL"),
}
INSTALLS = {"music": ["ComfyUI_VLM_nodes"], "voice": ["ComfyUI_ParlerTTS"],
            "video": ["ComfyUI-AnimateDiff-Evolved", "ComfyUI-VideoHelperSuite"]}
NODE = {"music": "AudioLDM2Node", "voice": "ParlerTTS_LoadModel", "video": "VHS_VideoCombine"}
INSTALLED = "Installation successful. Please restart ComfyUI."
MARKER = "# e2e extension archive\n"


def archive_path(folder):
    return fs.commit_archive_path(REPOS[folder][0])


def archive_files(folder):
    return {"__init__.py": MARKER + "NODE_CLASS_MAPPINGS = {}\n",
            "README.md": f"{folder} as the e2e run serves it\n"}


def archives():
    return {archive_path(folder): fs.commit_zip(repo, archive_files(folder))
            for folder, (repo, _) in REPOS.items()}


def read_text(path):
    if not os.path.isfile(path):
        return ""
    with open(path, encoding="utf-8") as f:
        return f.read()


def panel(page, feature):
    """What the missing-extension panel shows, or None when it is closed."""
    return page.screen(feature).alert_text()


def reopen(page, feature):
    """Another tab and back: the screen mounts anew and checks again."""
    pages.Sidebar(page.s).open("image")
    return page.open_tab(feature)


def restart_and_return(page, root, feature, press):
    """Restarts the engine through `press`; answers True once the screen is back and Running. The
    new engine keeps its port closed until the page has shown Starting."""
    fs.set_knobs(root, {"hold_listen": 1})
    record, seen = harness.recorder(lambda: harness.status(page.s))
    press()
    harness.poll(record, lambda t: t == "Starting", 30, step_s=0.05)
    fs.set_knobs(root, {})
    harness.poll(record, lambda t: t == "Running", 90, step_s=0.05)
    back = "Starting" in seen and seen[-1] == "Running"
    return back and page.open_tab(feature)


def missing(page, feature, root, checks):
    name = INSTALLS[feature][0]
    text = harness.poll(lambda: panel(page, feature), lambda t: bool(t) and name in t, 60) or ""
    checks.expect(f"{feature}: the panel names {name}", (fs.TEXTS["en"]["missing"] in text, name in text),
                  (True, True))
    checks.expect(f"{feature}: the engine lacks {NODE[feature]}",
                  page.invoke("check_node_registered", {"nodeType": NODE[feature]}), {"ok": False})
    page.shoot_both(f"{feature}-notice")


def refused(page, feature, root, server, checks):
    """An archive one byte off its pinned content: an error line names the extension, and no
    folder is left; the panel stays for another try, which finds the right archive again."""
    folder = INSTALLS[feature][0]
    path = archive_path(folder)
    good = server.files[path]
    changed = dict(archive_files(folder))
    changed["README.md"] = changed["README.md"].replace("e2e", "E2e")
    server.files[path] = fs.commit_zip(REPOS[folder][0], changed)
    try:
        page.press(feature, fs.TEXTS["en"]["install"])
        lines = page.wait_logged(f"{folder} is not the pinned version: its content digest is", 120)
        checks.expect(f"{feature}: the refusal is an error line in the console",
                      bool(lines) and all("Engine Error: Installation failed: " in line for line in lines), True)
    finally:
        server.files[path] = good
    checks.expect(f"{feature}: nothing of the refused archive is kept",
                  os.path.exists(os.path.join(root, "ComfyUI", "custom_nodes", folder)), False)
    checks.expect(f"{feature}: the panel stays after the refusal",
                  bool(harness.poll(lambda: panel(page, feature), lambda t: bool(t) and folder in t, 30)),
                  True)


def install(page, feature, root, server, pip_log, dialog_log, checks):
    before = len(server.asked)
    runs_before = len(read_text(pip_log).splitlines())
    page.press(feature, fs.TEXTS["en"]["install"])
    if feature == "video":
        alerted = harness.poll(lambda: harness.dialog_questions(dialog_log),
                               lambda d: any(INSTALLED in json.dumps(e) for e in d), 120)
        checks.expect("video: the install ends with the success alert",
                      any(INSTALLED in json.dumps(e) for e in alerted), True)
        checks.expect("video: the panel closes on the set-up panel",
                      page.wait_text(feature, fs.TEXTS["en"]["setup"]) and panel(page, feature) is None, True)
    else:
        text = harness.poll(lambda: panel(page, feature), lambda t: bool(t) and INSTALLED in t, 120) or ""
        checks.expect(f"{feature}: the panel offers the restart", (INSTALLED in text, fs.TEXTS["en"]["restart"] in text),
                      (True, True))
        page.shoot_both(f"{feature}-installed")
    checks.expect(f"{feature}: the archives asked for", server.asked[before:],
                  [archive_path(folder) for folder in INSTALLS[feature]])
    for folder in INSTALLS[feature]:
        init = os.path.join(root, "ComfyUI", "custom_nodes", folder, "__init__.py")
        checks.expect(f"{feature}: {folder} unpacked from its archive", read_text(init).startswith(MARKER), True)
        checks.expect(f"{feature}: {folder} logged as installed", bool(page.logged(
            f"Successfully installed {folder} into custom_nodes. Please restart ComfyUI.")), True)
    runs = read_text(pip_log).splitlines()[runs_before:]
    checks.expect(f"{feature}: the package steps ran with the engine's interpreter",
                  bool(runs) and all(line.startswith("-m pip install ") for line in runs), True)
    if feature == "music":
        # No voice extension in the root: the music pack's own runs bring the pipeline's package.
        music = [line.split()[3:] for line in runs if "soundfile" in line.split()]
        checks.expect("music: what the music nodes import is installed",
                      [(m[0].startswith("diffusers=="), m[1:]) for m in music],
                      [(True, ["soundfile", "--prefer-binary"])])


def refused_preparation(page, checks):
    """The engine refuses the preparation's graph as the pinned version does, its node "does not
    exist", while the extension's folders are there (installed, the engine not restarted): the
    panel that opens on that answer says it is installed but not loaded, not missing; Back
    closes it on the set-up panel again."""
    page.press("voice", fs.TEXTS["en"]["prepare"])
    wanted = fs.TEXTS["en"]["not_loaded"]
    text = harness.poll(lambda: panel(page, "voice"), lambda t: bool(t) and wanted in t, 60) or ""
    checks.expect("voice: the engine's refusal of the preparation opens the not-loaded panel",
                  (wanted in text, fs.TEXTS["en"]["missing"] in text, fs.TEXTS["en"]["install"] in text),
                  (True, False, False))
    failed = [line.split("] ", 1)[1] for line in page.logged("Preparation failed: ")]
    checks.expect("voice: the refusal logged is the pinned engine's",
                  [("invalid_prompt" in line, "ParlerTTS_LoadModel does not exist" in line) for line in failed],
                  [(True, True)])
    page.shoot_both("voice-notice-refused")
    page.press("voice", "Back")
    checks.expect("voice: Back shows the set-up panel again",
                  page.wait_text("voice", fs.TEXTS["en"]["setup"]) and panel(page, "voice") is None, True)


def run(binary, screenshots, display, home, checks):
    with fs.FileServer(archives()) as server:
        root, pip_log = fs.make_engine_root(home)
        dialog_log = os.path.join(home, "dialogs.log")
        env = harness.app_environment(display, home)
        env["OMBREVIA_TEST_DIALOG_LOG"] = dialog_log
        env["TMPDIR"] = os.path.join(home, "tmp")
        os.makedirs(env["TMPDIR"])
        for folder, (repo, variable) in REPOS.items():
            env[variable] = f"{server.base}/{repo}"
            env[variable.replace("_REPO_URL", "_DIGEST")] = fs.tree_digest(archive_files(folder))
        with harness.web_driver(env, os.path.join(home, "webdriver.log")) as driver_url, \
                harness.app_session(driver_url, binary, checks, script_ms=harness.SCRIPT_MS) as session:
            panels(fs.Page(session, screenshots), root, server, pip_log, dialog_log, checks)


def panels(page, root, server, pip_log, dialog_log, checks):
    """The three screens' panels, one after the other, in one session."""
    checks.expect("the page is told the local repositories",
                  page.s.execute("return window.ombrevia.config.extensionRepos;"),
                  {folder: f"{server.base}/{repo}" for folder, (repo, _) in REPOS.items()})
    harness.start_with_root(page.s, root, checks, language="en")
    checks.expect("engine Running", harness.wait_status(page.s, "Running", 90), "Running")

    # Music: Back closes the panel on the set-up panel; a new mount opens it again.
    checks.expect("music: tab opens", page.open_tab("music"), True)
    missing(page, "music", root, checks)
    page.press("music", "Back")
    checks.expect("music: Back shows the set-up panel",
                  page.wait_text("music", fs.TEXTS["en"]["setup"]) and panel(page, "music") is None, True)
    checks.expect("music: a new mount checks again", reopen(page, "music"), True)
    checks.expect("music: the panel again", bool(harness.poll(lambda: panel(page, "music"), bool, 60)), True)
    refused(page, "music", root, server, checks)
    install(page, "music", root, server, pip_log, dialog_log, checks)
    checks.expect("music: the panel's restart brings the engine and the screen back",
                  restart_and_return(page, root, "music", lambda: page.press("music", fs.TEXTS["en"]["restart"])),
                  True)
    checks.expect("music: after the restart the models are asked for",
                  page.wait_text("music", fs.TEXTS["en"]["setup"], 60), True)
    checks.expect("music: the engine registered AudioLDM2Node",
                  page.invoke("check_node_registered", {"nodeType": "AudioLDM2Node"}), {"ok": True})

    for feature in ("voice", "video"):
        checks.expect(f"{feature}: tab opens", page.open_tab(feature), True)
        missing(page, feature, root, checks)
        install(page, feature, root, server, pip_log, dialog_log, checks)
    # The voice folder is there, its classes are not yet: a new mount shows the set-up panel.
    checks.expect("voice: tab opens again", page.open_tab("voice"), True)
    checks.expect("voice: folder without its classes shows the set-up panel",
                  page.wait_text("voice", fs.TEXTS["en"]["setup"]) and panel(page, "voice") is None, True)
    refused_preparation(page, checks)
    checks.expect("the header's restart brings the engine and the video screen back",
                  restart_and_return(page, root, "video", lambda: page.s.click(
                      pages.Header(page.s).restart())), True)
    checks.expect("video: after the restart the models are asked for",
                  page.wait_text("video", fs.TEXTS["en"]["setup"], 60) and panel(page, "video") is None, True)
    for node in ("ParlerTTS_LoadModel", "ADE_AnimateDiffLoaderWithContext", "VHS_VideoCombine"):
        checks.expect(f"the engine registered {node}",
                      page.invoke("check_node_registered", {"nodeType": node}), {"ok": True})
    checks.expect("no failed install in the page's log but the refused archive",
                  ["is not the pinned version" in line for line in page.logged("Installation failed")], [True])


if __name__ == "__main__":
    sys.exit(harness.main(run))
