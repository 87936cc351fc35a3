"""A new user's first run in the real window, from an empty home on a machine with no NVIDIA
adapter: onboarding and settings readable in both languages (Japanese drawn with real glyphs),
the settings tab open before any engine runs; "Set up" fetching the engine's source archive
(checked against its tree id), its packages and the five extensions at their pinned commits
(each checked against the digest of its content) from local stand-ins and reaching Running with the managed root stored and --cpu on the
engine's command line; the engine killed while Running turning the header to the error
state; a stop showing Stopped without a new start; and a root whose interpreter cannot run
failing with a paced retry, not a storm.

usage: e2e_first_run.py <ombrevia binary> <screenshot folder>
"""

import json
import os
import signal
import subprocess
import sys
import time
import urllib.request

sys.dont_write_bytecode = True  # keep the source folder clean

import feature_screens as fs  # noqa: E402
import glyphs  # noqa: E402
import harness  # noqa: E402
import pages  # noqa: E402
from time_factor import scaled  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SETUP_SERVERS = os.path.join(HERE, "..", "support", "setup_servers.py")
sys.path.insert(0, os.path.dirname(SETUP_SERVERS))
from setup_servers import read_requests  # noqa: E402

SETTINGS_TITLE = {"ja": "設定", "en": "Settings"}

# The five extensions' repositories as the local code-hosting stand-in serves them, each at the
# commit the program pins, and the stem of the variables that name its address and digest.
EXTENSIONS = {
    "VLM_NODES": "gokayfem/ComfyUI_VLM_nodes",
    "PARLER_TTS": "smthemex/ComfyUI_ParlerTTS",
    "ANIMATEDIFF": "Kosinkadink/ComfyUI-AnimateDiff-Evolved",
    "VIDEO_HELPER_SUITE": "Kosinkadink/ComfyUI-VideoHelperSuite",
    "TRIPOSR": "flowtyone/ComfyUI-Flowty-TripoSR",
}
EXTENSION_FILES = {"__init__.py": "NODE_CLASS_MAPPINGS = {}\n"}


def extension_archives():
    return {fs.commit_archive_path(repo): fs.commit_zip(repo, EXTENSION_FILES)
            for repo in EXTENSIONS.values()}


def readable_page(page, lang, checks):
    """Onboarding and settings in `lang`: shown, with real glyphs, and shot."""
    s = page.s
    page.use_language(lang)
    text = harness.poll(lambda: harness.body_text(s), lambda t: harness.WELCOME[lang] in t, 60) or ""
    checks.expect(f"onboarding shown ({lang})", harness.WELCOME[lang] in text, True)
    if lang == "ja":
        drawn = glyphs.japanese_glyphs(s, "h2")
        print(f"INFO font of the onboarding title: {drawn and drawn['family']}")
        checks.expect("Japanese drawn with real glyphs", glyphs.drawn_with_glyphs(drawn), True)
    time.sleep(0.3)
    harness.screenshot(s, page.screenshots, f"first-run-onboarding-{lang}.png")

    sidebar = pages.Sidebar(s)
    tab = sidebar.wait_tab("settings", lang)
    checks.expect(f"settings tab usable while not ready ({lang})",
                  bool(tab) and sidebar.disabled(sidebar.tab("settings", lang)) is False, True)
    if tab:
        s.click(tab)
    field = harness.poll(pages.Settings(s).boot_args, bool, 30)
    checks.expect(f"settings open before any engine runs ({lang})", bool(field), True)
    if field:
        s.click(field)  # the pointer leaves the sidebar, whose tooltip would cover the shot
        time.sleep(0.3)
        harness.screenshot(s, page.screenshots, f"first-run-settings-{lang}.png")
    locked = [sidebar.disabled(sidebar.tab(tab)) for tab in ("music", "voice", "video", "models")]
    checks.expect(f"music, voice, video and models stay locked ({lang})", locked, [True] * 4)
    # Back to the onboarding, which the image tab shows while no engine is ready.
    s.click(sidebar.tab("image"))
    checks.expect(f"back to the onboarding ({lang})", bool(harness.poll(
        lambda: harness.body_text(s), lambda t: harness.WELCOME[lang] in t, 30)), True)


def engine_pids(root):
    """The processes running the engine's main.py from `root`."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
        except OSError:
            continue
        if argv and argv[0].startswith(root) and "main.py" in argv:
            pids.append(int(entry))
    return pids


def engine_argv():
    with urllib.request.urlopen("http://127.0.0.1:8188/system_stats", timeout=scaled(10)) as answer:
        return json.load(answer)["system"].get("argv", [])


def is_error(text):
    return bool(text) and text.startswith("Error")


def failures_logged(page):
    return [line for line in page.logs() if "Start failed:" in line or "Auto-start failed" in line]


def setup_to_running(page, urls, managed_root, checks):
    s = page.s
    page.use_language("en")
    button = harness.poll(pages.Onboarding(s).setup_button, bool, 30)
    checks.expect("the setup button is there", bool(button), True)
    s.click(button)
    started = time.monotonic()
    # The set-up installs the engine's packages, which takes many minutes on a loaded machine.
    shown = harness.poll(lambda: harness.status(s), lambda t: t == "Running" or is_error(t), 1800, step_s=0.5)
    print(f"INFO setup to {shown!r} in {time.monotonic() - started:.1f} s")
    checks.expect("Set up reaches Running", shown, "Running")
    checks.expect("the managed root is stored",
                  s.execute("return localStorage.getItem('comfyui_path');"), managed_root)
    checks.expect("the completion marker is written",
                  os.path.isfile(os.path.join(managed_root, "managed_setup_completed.txt")), True)
    checks.expect("the setup's success is logged", bool(page.logged("Managed ComfyUI setup successful!")), True)
    argv = engine_argv() if shown == "Running" else []
    print(f"INFO engine command line: {argv}")
    checks.expect("the engine runs with --cpu", "--cpu" in argv, True)
    checks.expect("the CPU wheel index served PyTorch", urls["cpu_index_used"](), True)
    checks.expect("each extension fetched once, at its pinned commit", urls["extensions_asked"](),
                  [fs.commit_archive_path(repo) for repo in EXTENSIONS.values()])
    installed = ["Installing ComfyUI at a125cd8...",
                 f"Installing ComfyUI_VLM_nodes at {fs.PINNED_COMMITS[EXTENSIONS['VLM_NODES']][:7]}...",
                 f"Installing ComfyUI-TripoSR at {fs.PINNED_COMMITS[EXTENSIONS['TRIPOSR']][:7]}..."]
    checks.expect("the log names what was installed", [line for line in installed if not page.logged(line)], [])
    time.sleep(0.3)
    harness.screenshot(s, page.screenshots, "first-run-running-en.png")


def killed_engine_shows_error(page, managed_root, checks):
    s = page.s
    pids = engine_pids(managed_root)
    checks.expect("the engine process is found", bool(pids), True)
    killed = time.monotonic()
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    shown = harness.poll(lambda: harness.status(s), is_error, 60, step_s=0.05)
    print(f"INFO header after the kill: {shown!r} after {time.monotonic() - killed:.2f} s")
    checks.expect("a killed engine turns the header to the error state", is_error(shown), True)
    checks.expect("the error is logged", bool(page.logged("Engine Error: ComfyUI was ended by signal 9")), True)
    harness.screenshot(s, page.screenshots, "first-run-engine-died-en.png")


def stop_shows_stopped(page, checks):
    s = page.s
    s.click(pages.Header(s).restart())
    checks.expect("the restart brings it back", harness.wait_status(s, "Running", 120), "Running")
    starts_before = len(page.logged("Starting AI engine...")) + len(page.logged("Force restarting engine..."))
    checks.expect("stop_comfyui answers", page.invoke("stop_comfyui"), {"ok": None})
    checks.expect("a stop shows Stopped", harness.wait_status(s, "Stopped", 30), "Stopped")
    # Longer than the page's first retry pause: nothing starts the engine again by itself.
    time.sleep(5)
    starts_after = len(page.logged("Starting AI engine...")) + len(page.logged("Force restarting engine..."))
    checks.expect("no start follows the stop", (harness.status(s), starts_after), ("Stopped", starts_before))
    checks.expect("the port stays closed", harness.port_open(), False)


def unrunnable_interpreter(binary, display, home, checks):
    """A stored root whose interpreter is not executable: one clear error, retried with pauses."""
    # A user of their own: the first user's stored root and managed install must not start first.
    home = os.path.join(home, "second-user")
    os.makedirs(home)
    root = harness.make_root(home, name="broken-root")
    python = os.path.join(root, "python_embeded", "python.exe")
    os.remove(python)
    with open(python, "w") as f:
        f.write("not a program\n")
    os.chmod(python, 0o644)
    env = harness.app_environment(display, home)
    with harness.web_driver(env, os.path.join(home, "webdriver-broken.log")) as driver_url, \
            harness.app_session(driver_url, binary, checks, script_ms=harness.SCRIPT_MS) as session:
        page = fs.Page(session, None)
        harness.start_with_root(session, root, checks, "en", "reload with an unrunnable root")
        lines = harness.poll(lambda: failures_logged(page), lambda l: len(l) >= 3, 120, step_s=0.2)
        times = []
        seen = set()
        end = time.monotonic() + 12
        while time.monotonic() < end:
            for line in failures_logged(page):
                if line not in seen:
                    seen.add(line)
                    times.append(time.monotonic())
            time.sleep(0.1)
        lines = failures_logged(page)
        print(f"INFO start failures: {lines}")
        checks.expect("the failure is logged as an error with the system's text",
                      bool(lines) and all("Engine Error: " in l and "Permission denied" in l for l in lines), True)
        checks.expect("a paced retry, not a storm", 3 <= len(lines) <= 6, True)


def run(binary, screenshots, display, home, checks):
    work = os.path.join(home, "stand-ins")
    os.makedirs(work)
    servers = subprocess.Popen([sys.executable, SETUP_SERVERS, work], stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True)
    try:
        urls = json.loads(servers.stdout.readline())
        with fs.FileServer(extension_archives()) as code_host:
            env = harness.app_environment(display, home)
            env.update({
                "OMBREVIA_ENGINE_SOURCE_URL": urls["source"],
                # The stand-in release is checked by its own tree id.
                "OMBREVIA_ENGINE_SOURCE_TREE": urls["source_tree"],
                "OMBREVIA_TORCH_CPU_INDEX_URL": urls["cpu_index"],
                "OMBREVIA_TORCH_CUDA_INDEX_URL": urls["cuda_index"],
                "OMBREVIA_CPU_WHEEL_INDEX_URL": urls["index"],
                "PIP_INDEX_URL": urls["index"],
                "OMB_TEST_ENGINE_CPU_ONLY": "1",
            })
            # The archives are checked against digests of their own content.
            for stem, repo in EXTENSIONS.items():
                env[f"OMBREVIA_{stem}_REPO_URL"] = f"{code_host.base}/{repo}"
                env[f"OMBREVIA_{stem}_DIGEST"] = fs.tree_digest(EXTENSION_FILES)
            urls["extensions_asked"] = lambda: list(code_host.asked)
            urls["cpu_index_used"] = lambda: (any("torch" in p for p in read_requests(work, "cpu"))
                                              and not read_requests(work, "cuda"))
            managed_root = os.path.join(home, ".local", "share", "com.tarvel.ombrevia", "managed_comfyui",
                                        "ComfyUI_windows_portable")
            with harness.web_driver(env, os.path.join(home, "webdriver.log")) as driver_url, \
                    harness.app_session(driver_url, binary, checks, script_ms=harness.SCRIPT_MS) as session:
                page = fs.Page(session, screenshots)
                checks.expect("a fresh home shows Stopped", harness.wait_status(session, "Stopped", 60), "Stopped")
                for lang in ("ja", "en"):
                    readable_page(page, lang, checks)
                setup_to_running(page, urls, managed_root, checks)
                killed_engine_shows_error(page, managed_root, checks)
                stop_shows_stopped(page, checks)
    finally:
        servers.stdin.close()
        servers.terminate()
        servers.wait(timeout=10)
    unrunnable_interpreter(binary, display, home, checks)


if __name__ == "__main__":
    sys.exit(harness.main(run))
