"""The application killed outright (SIGKILL, as a crash or the system would end it): an engine it
started goes with it, an engine it found running does not.

1. The page starts the test engine from a stored root; once it is Running the application is
   killed, and the engine must be gone within 2 s.
2. An engine already listening that the application (run unprivileged) cannot stop: reported
   Ready and kept; after the application is killed it still runs. Setting this up needs root;
   without it only the first part runs and the run counts as skipped.

usage: e2e_app_killed.py <ombrevia binary> <screenshot folder>
"""

import os
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # keep the source folder clean

import harness  # noqa: E402
from time_factor import scaled  # noqa: E402

UNPRIVILEGED = 65534  # nobody
# What a started engine is given to end after the application has been killed.
ENGINE_GONE_WITHIN_S = 2.0


def process_state(pid):
    """The state letter of a process ("Z" for a zombie), or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return None
    return stat[stat.rfind(")") + 2]


def running(pid):
    return process_state(pid) not in (None, "Z")


def parent_of(pid):
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    return int(stat[stat.rfind(")") + 2:].split()[1])


def engine_pids(root):
    """The running processes of the engine's main.py from `root`."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
        except OSError:
            continue
        if argv and argv[0].startswith(root) and "main.py" in argv and running(int(entry)):
            pids.append(int(entry))
    return pids


def application_pids(binary, home):
    """The running application processes started with this home."""
    binary = os.path.realpath(binary)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.path.realpath(f"/proc/{entry}/exe") != binary:
                continue
            with open(f"/proc/{entry}/environ", "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        if f"HOME={home}".encode() in env and running(int(entry)):
            found.append(int(entry))
    return found


def kill_application(pid):
    """SIGKILL, then the moment it was sent."""
    os.kill(pid, signal.SIGKILL)
    return time.monotonic()


def started_engine_ends(driver_url, binary, home, checks):
    root = harness.make_root(home)
    with harness.app_session(driver_url, binary, checks) as session:
        harness.start_with_root(session, root, checks, language="en")
        checks.expect("engine Running", harness.wait_status(session, "Running"), "Running")
        engines = engine_pids(root)
        checks.expect("one engine process", len(engines), 1)
        apps = application_pids(binary, home)
        checks.expect("one application process", len(apps), 1)
        if len(engines) != 1 or len(apps) != 1:
            return
        engine, app = engines[0], apps[0]
        checks.expect("the engine is the application's child", parent_of(engine), app)

        killed = kill_application(app)
        gone = harness.poll(lambda: not running(engine) and not harness.port_open(), bool,
                            ENGINE_GONE_WITHIN_S, step_s=0.01)
        took = time.monotonic() - killed
        print(f"INFO engine gone {took:.3f} s after the application's SIGKILL" if gone else
              f"INFO engine still there {took:.3f} s after the application's SIGKILL")
        checks.expect(f"the engine is gone within {scaled(ENGINE_GONE_WITHIN_S)} s", gone, True)
        if not gone and running(engine):
            os.kill(engine, signal.SIGKILL)


def found_engine_stays(binary, display, home, checks):
    os.chmod(home, 0o755)  # the application's own home below must be reachable
    comfy = os.path.join(harness.make_root(home, name="found-engine"), "ComfyUI")
    with open(os.path.join(home, "found-engine.log"), "wb") as engine_log:
        engine = subprocess.Popen([sys.executable, "-s", "main.py", "--port", "8188"], cwd=comfy,
                                  stdout=engine_log, stderr=subprocess.STDOUT)
    try:
        checks.expect("found engine listening", harness.poll(harness.port_open, bool, 20), True)
        app_home = os.path.join(home, "app")
        stored_root = harness.make_root(app_home)
        harness.hand_over(app_home, UNPRIVILEGED)
        binary = harness.startable_by(UNPRIVILEGED, binary, os.path.join(home, "bin"))
        env = harness.app_environment(display, app_home)
        env.update({"OMBREVIA_TEST_DIALOG_LOG": os.path.join(app_home, "dialogs.jsonl"),
                    "OMBREVIA_TEST_DIALOG_ANSWERS": "no\n",
                    "XDG_RUNTIME_DIR": os.path.join(app_home, ".runtime")})
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        os.chown(env["XDG_RUNTIME_DIR"], UNPRIVILEGED, UNPRIVILEGED)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        with harness.web_driver(env, os.path.join(home, "webdriver-found.log"),
                                user=UNPRIVILEGED) as driver_url, \
                harness.app_session(driver_url, binary, checks,
                                    loads="page loads (found engine)") as session:
            harness.start_with_root(session, stored_root, checks, language="en")
            checks.expect("kept engine shown Running", harness.wait_status(session, "Running", 30),
                          "Running")
            checks.expect("back end reports the found engine",
                          session.execute_async(harness.INVOKE, "get_engine_status", {}),
                          {"ok": "Ready"})
            apps = application_pids(binary, app_home)
            checks.expect("one application process (found engine)", len(apps), 1)
            if len(apps) != 1:
                return
            killed = kill_application(apps[0])
            checks.expect("the application is gone",
                          harness.poll(lambda: not running(apps[0]), bool, 20), True)
            # Given as long as a started engine has to end, the found one still runs.
            harness.poll(lambda: time.monotonic() - killed >= scaled(ENGINE_GONE_WITHIN_S), bool,
                         ENGINE_GONE_WITHIN_S)
            checks.expect("found engine still running", engine.poll(), None)
            checks.expect("found engine still listening", harness.port_open(), True)
    finally:
        engine.terminate()
        engine.wait(timeout=10)


def run(binary, screenshots, display, home, checks):
    env = harness.app_environment(display, home)
    with harness.web_driver(env, os.path.join(home, "webdriver.log")) as driver_url:
        started_engine_ends(driver_url, binary, home, checks)
    if not harness.can_run_as(UNPRIVILEGED):
        raise harness.Skip("an engine the application cannot stop needs root (able to act as"
                           " another user) to set up; only the first part ran")
    checks.expect("port free again", harness.poll(lambda: not harness.port_open(), bool, 10),
                  True)
    found_engine_stays(binary, display, home, checks)


def main():
    return harness.main(run)


if __name__ == "__main__":
    sys.exit(main())
