#!/usr/bin/env python3
"""The page's benchmark, in the real window through WebKitWebDriver:

  - engine WebSocket messages to the page's listener: the engine (flood_engine.py) writes a burst
    of progress messages on its /ws socket, which the application's relay forwards to the page;
    counted at a listen("comfyui-ws-message") listener of the page, checked complete and in
    order, msg/s from the first arrival to the last;
  - engine log lines absorbed: the test engine prints a burst of lines on its stdout, which the
    application relays to the page as events; timed in the page from the first line's arrival to
    the first frame after the last one is handled (and, with the console open, shown), with the
    largest gap between two frames meanwhile. The first flood with the console open runs once
    before them and is reported on its own: the profile is a fresh one, and a software GL
    compiles the shaders of the console's drawing then (once; they stay in the profile's cache);
  - from the process's start, beside the same shell around a trivial page, in one session per
    run: the start of the page's navigation (performance.timeOrigin), the first answer to a
    bridge call that a script of the driver makes as soon as it can reach the page (the session
    does not wait for page loads), the first painted frame (first contentful paint) with the CPU
    time of the web processes until then, and the memory of the program and its web processes
    (PSS) once the page has settled; first on the onboarding screen of a fresh profile, then as
    users start it: an engine root stored (the page starts the engine, the memory is read once it
    is Running) and a history of 100 images.

    page_bench.py --app BIN [--trivial BIN] [--compare BIN] [--runs N] [--lines N]
                  [--messages N] [--only start|flood]

--compare measures another build of the application in the same run (its lines say "compared").

Uses the engine port: run it in a network and process namespace of its own (run.sh does).
Prints one line per measure: its name, min/median/max, the comparison, the goal, met or missed."""

import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e"))

import harness  # noqa: E402
import media_fixtures  # noqa: E402
import pages  # noqa: E402
import webdriver  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
WEB_PROCESS = "WebKitWebProces"  # the kernel keeps 15 characters of a name

# Arms the flood's clock: frames are noted from now on; the first flood line starts the run and
# the first frame after the last line has been handled (and shown, with the console open) ends it.
ARM = """
const [name, consoleOpen] = arguments;
const prefix = `[flood] ${name} `;
const marker = `[flood] ${name} done`;
const run = { frames: [], first: null, lastSeen: null, end: null, lines: 0 };
let finish;
run.finished = new Promise((resolve) => { finish = resolve; });
window.__flood = run;
const shown = () => {
  if (run.lastSeen === null) return false;
  if (!consoleOpen) return true;
  const row = document.querySelector("[role=dialog] [data-tone]");
  return !!row && row.textContent.endsWith(marker);
};
let shownAt = null;
const frame = () => {
  const now = performance.now();
  run.frames.push(now);
  if (shownAt !== null) {
    run.end = now;
    finish();
    return;
  }
  if (shown()) shownAt = now;
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
window.ombrevia.listen("engine-stdout", (e) => {
  const line = String(e.payload);
  if (!line.startsWith(prefix)) return;
  run.lines += 1;
  if (run.first === null) run.first = performance.now();
  if (line === marker) run.lastSeen = performance.now();
}).then((unlisten) => { run.unlisten = unlisten; });
return true;
"""

# The run's figures once it ended, with what the page kept of it.
COLLECT = """
const done = arguments[arguments.length - 1];
const [name, count, consoleOpen] = arguments;
const run = window.__flood;
run.finished.then(() => {
  if (run.unlisten) run.unlisten();
  const after = run.frames.filter((t) => t > run.first);
  const before = run.frames.filter((t) => t <= run.first);
  const times = [...before.slice(-1), ...after];
  let gap = 0;
  for (let i = 1; i < times.length; i++) gap = Math.max(gap, times[i] - times[i - 1]);
  const prefix = `[flood] ${name} `;
  const logged = (window.__app_logs || []).filter((line) => line.includes(prefix));
  const inOrder = logged.every((line, i) =>
    i === count - 1 ? line.endsWith(`[flood] ${name} done`) : line.includes(`line ${String(i).padStart(5, "0")}:`));
  const rows = [...document.querySelectorAll("[role=dialog] [data-tone]")].map((row) => row.textContent);
  done({
    absorb_ms: run.end - run.first,
    max_gap_ms: gap,
    heard: run.lines,
    logged: logged.length,
    in_order: inOrder,
    rows: rows.length,
    newest_row: rows[0] || null,
    second_row: rows[1] || null,
  });
});
"""

FIRST_PAINT = """
const paint = performance.getEntriesByName("first-contentful-paint")[0];
return paint ? performance.timeOrigin + paint.startTime : null;
"""

# A bridge call as early as the driver reaches our page: one that every shell answers at once and
# that changes nothing (there is no such listener). Times are wall-clock, in ms.
EARLY_INVOKE = """
const done = arguments[arguments.length - 1];
if (location.protocol !== "ombrevia:" || !window.ombrevia) {
  done(null);
  return;
}
const clock = () => performance.timeOrigin + performance.now();
const asked = clock();
const answer = (ok, error) => done({ asked, answered: clock(), origin: performance.timeOrigin, ok, error });
window.ombrevia.invoke("plugin:event|unlisten", { event: "page-bench", eventId: 1 }).then(
  () => answer(true, null),
  (error) => answer(false, String(error)));
"""

# Arms the WebSocket flood's count: a listener like the page's own takes the run's progress
# messages; the run ends with the last one, or when none came for 15 s. Answers once listening.
WS_ARM = """
const done = arguments[arguments.length - 1];
const [name, count] = arguments;
const run = { frames: [], first: null, last: null, heard: 0, inOrder: true };
let finish;
run.finished = new Promise((resolve) => { finish = resolve; });
window.__wsflood = run;
let ended = false;
const end = () => {
  ended = true;
  clearInterval(run.watch);
};
// Frames are noted up to the first one after the end, so that a stall at the end counts too.
const frame = () => {
  run.frames.push(performance.now());
  if (ended) finish();
  else requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
let seen = -1;
run.watch = setInterval(() => {
  if (run.heard === seen) end();
  seen = run.heard;
}, 15000);
window.ombrevia.listen("comfyui-ws-message", (e) => {
  const message = e.payload;
  if (!message || message.type !== "progress" || !message.data || message.data.prompt_id !== name) return;
  const now = performance.now();
  if (run.first === null) run.first = now;
  run.last = now;
  run.heard += 1;
  if (message.data.value !== run.heard) run.inOrder = false;
  if (run.heard === count) end();
}).then(
  (unlisten) => { run.unlisten = unlisten; done(true); },
  (error) => done(String(error)));
"""

WS_COLLECT = """
const done = arguments[arguments.length - 1];
const run = window.__wsflood;
run.finished.then(() => {
  if (run.unlisten) run.unlisten();
  let gap = 0;
  if (run.first !== null) {
    const times = [...run.frames.filter((t) => t <= run.first).slice(-1), ...run.frames.filter((t) => t > run.first)];
    for (let i = 1; i < times.length; i++) gap = Math.max(gap, times[i] - times[i - 1]);
  }
  done({
    heard: run.heard,
    in_order: run.inOrder,
    seconds: run.first === null ? null : (run.last - run.first) / 1000,
    max_gap_ms: gap,
  });
});
"""

# How long the page must log nothing new before its memory is read.
SETTLE_S = 3.0


def boot_epoch():
    """The wall-clock time of the boot, as /proc's start times count from it."""
    return time.time() - time.clock_gettime(time.CLOCK_BOOTTIME)


def read_stat(pid):
    """(parent, name, CPU seconds, start in seconds since boot, state) of a process, or None."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            text = stat.read()
    except OSError:
        return None
    name = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[1]), name, (int(fields[11]) + int(fields[12])) / TICKS, int(fields[19]) / TICKS, fields[0]


def processes():
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = read_stat(int(entry))
            if stat:
                yield int(entry), stat


class StartWatch(threading.Thread):
    """Finds the launched program by its executable, then samples its web processes' CPU time
    until stopped: (wall-clock time, CPU seconds summed), noting when the first one started."""

    def __init__(self, binary):
        super().__init__(daemon=True)
        self.binary = os.path.realpath(binary)
        self.known = {pid for pid, _ in processes()}
        self.pid = None
        self.started = None
        self.web_started = None
        self.samples = []
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set() and self.pid is None:
            for pid, stat in processes():
                if pid in self.known:
                    continue
                try:
                    exe = os.readlink(f"/proc/{pid}/exe")
                except OSError:
                    continue
                if exe == self.binary:
                    self.pid, self.started = pid, boot_epoch() + stat[3]
                    break
            time.sleep(0.005)
        while not self.stopping.is_set():
            web = [stat for _, stat in processes() if stat[0] == self.pid and stat[1] == WEB_PROCESS]
            if web and self.web_started is None:
                self.web_started = boot_epoch() + min(stat[3] for stat in web)
            self.samples.append((time.time(), sum(stat[2] for stat in web)))
            time.sleep(0.01)

    def cpu_at(self, when):
        before = [cpu for at, cpu in self.samples if at <= when]
        return before[-1] if before else 0.0


def gone(pid):
    stat = read_stat(pid)
    return stat is None or stat[4] == "Z"


def memory_kib(pid):
    """(PSS, its anonymous part) KiB of one process, from its smaps_rollup; zeros once it is gone."""
    found = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                key, _, rest = line.partition(":")
                if key in ("Pss", "Pss_Anon"):
                    found[key] = int(rest.split()[0])
    except OSError:
        pass
    return found.get("Pss", 0), found.get("Pss_Anon", 0)


def family(pid):
    """The program and its WebKit processes."""
    children = {}
    for child, stat in processes():
        children.setdefault(stat[0], []).append((child, stat[1]))
    members, waiting = [pid], [pid]
    while waiting:
        for child, name in children.get(waiting.pop(), []):
            waiting.append(child)
            if name.startswith("WebKit"):
                members.append(child)
    return members


def family_memory(pid):
    """PSS and its anonymous part (KiB) of the program and its WebKit processes summed, and how
    many processes that is."""
    members = family(pid)
    sizes = [memory_kib(member) for member in members]
    return sum(p for p, _ in sizes), sum(a for _, a in sizes), len(members)


def early_session(driver_url, binary):
    """The program's session, waiting on no page load: the first script reaches the page as
    soon as the driver can reach it."""
    capabilities = {"capabilities": {"alwaysMatch": {
        "pageLoadStrategy": "none",
        "webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]},
    }}}
    value = webdriver.call("POST", f"{driver_url}/session", capabilities, timeout=45)
    return webdriver.Session(driver_url, value["sessionId"])


def measure_start(session, watch, engine_running=False):
    """Wall-clock times (s) of the first bridge answer and the first paint, the navigation's
    start, the web processes' CPU until the paint, and the settled page's memory (with
    engine_running, once the engine the page started is Running); None when a step failed."""
    early = harness.poll(lambda: session.execute_async(EARLY_INVOKE), lambda v: v is not None, 30, 0.005)
    if not early or not early["ok"]:
        print(f"early bridge call failed: {early!r}")
        return None
    painted = harness.poll(lambda: session.execute(FIRST_PAINT), lambda v: v is not None, 30, 0.05)
    if painted is None:
        return None
    # A sample after the paint, so that the CPU read at its time is not an early one.
    harness.poll(lambda: watch.samples and watch.samples[-1][0] > painted / 1000, bool, 5, 0.01)
    cpu = watch.cpu_at(painted / 1000)
    watch.stopping.set()
    if watch.pid is None or watch.web_started is None:
        return None
    if engine_running and harness.poll(lambda: harness.status(session), lambda s: s == "Running", 120) != "Running":
        print("the engine did not reach Running")
        return None
    quiet(session, still_s=SETTLE_S)
    pss, anonymous, count = family_memory(watch.pid)
    return {"web_launch": watch.web_started, "navigation": early["origin"] / 1000,
            "asked": early["asked"] / 1000, "answered": early["answered"] / 1000,
            "painted": painted / 1000, "cpu": cpu, "pss_mib": pss / 1024,
            "anon_mib": anonymous / 1024, "processes": count}


def tail(path, lines=15):
    try:
        with open(path, errors="replace") as log:
            return "".join(log.readlines()[-lines:])
    except OSError:
        return ""


def time_start(driver_url, driver_log, binary, checks, engine_running=False):
    """One start of the program: its figures (times in seconds from the process's start) or
    None when the run failed."""
    watch = StartWatch(binary)
    watch.start()
    figures = None
    try:
        session = early_session(driver_url, binary)
    except (OSError, webdriver.WebDriverError) as failure:
        state = "not started" if watch.pid is None else ("ended" if gone(watch.pid) else "running")
        print(f"session of {binary} failed: {failure}; the program {state}; the driver's log ends:")
        print(tail(driver_log))
        session = None
    members = []
    try:
        if session:
            figures = measure_start(session, watch, engine_running)
            members = family(watch.pid) if watch.pid is not None else []
    finally:
        watch.stopping.set()
        for end in (session.close_window, session.delete) if session else ():
            try:
                end()
            except (OSError, webdriver.WebDriverError):
                pass
    watch.join(10)
    # The next run starts once this program and its web processes have ended, so that the two
    # never share the machine.
    members = members or ([watch.pid] if watch.pid is not None else [])
    harness.poll(lambda: all(gone(member) for member in members), bool, 30)
    if engine_running:
        harness.poll(harness.port_open, lambda taken: not taken, 60)
    ran = figures is not None and watch.started is not None
    checks.expect(f"{os.path.basename(binary)} answers, paints and settles", ran, True)
    if not ran:
        return None
    for key in ("web_launch", "navigation", "asked", "answered", "painted"):
        figures[key] -= watch.started
    return figures


def flood_root(home):
    """An engine root whose engine floods on request (flood_engine.py)."""
    root = harness.make_root(home, name="flood-root")
    comfy = os.path.join(root, "ComfyUI")
    shutil.copyfile(os.path.join(comfy, "main.py"), os.path.join(comfy, "test_engine.py"))
    shutil.copyfile(os.path.join(HERE, "flood_engine.py"), os.path.join(comfy, "main.py"))
    return root


def request_flood(root, request_name, count):
    request = os.path.join(root, "ComfyUI", f"{request_name}.request")
    with open(request + ".part", "w") as out:
        out.write(str(count))
    os.rename(request + ".part", request)


LOGGED = "return (window.__app_logs || []).length;"


def quiet(session, still_s=1.0, deadline_s=30):
    """Waits until the page logged nothing new for still_s."""
    end = time.monotonic() + deadline_s
    count, since = -1, time.monotonic()
    while time.monotonic() < end:
        now = session.execute(LOGGED)
        if now != count:
            count, since = now, time.monotonic()
        elif time.monotonic() - since >= still_s:
            return
        time.sleep(0.1)


def time_floods(session, root, lines, runs, console_open, checks, prefix=""):
    figures = []
    shown = harness.dialog_text(session) is not None
    if console_open and not shown:
        console = harness.poll(pages.Header(session).console, bool, 30)
        if not console:
            raise AssertionError("no console button in the banner")
        session.click(console)
    elif not console_open and shown:
        harness.close_drawer(session)
    for run in range(runs):
        name = f"{prefix}{'open' if console_open else 'closed'}{run}"
        quiet(session)
        session.execute(ARM, name, console_open)
        request_flood(root, f"flood-{name}", lines)
        result = session.execute_async(COLLECT, name, lines, console_open)
        right = result["heard"] == lines and result["logged"] == lines and result["in_order"]
        if console_open:
            right = right and result["rows"] > 1 and result["newest_row"].endswith(f"[flood] {name} done")
            right = right and f"line {lines - 2:05d}:" in result["second_row"]
        checks.expect(f"flood {name}: every line handled in order", right, True)
        if not right:
            print(json.dumps(result))
        figures.append(result)
    return figures


def program_pid(binary):
    binary = os.path.realpath(binary)
    for pid, _ in processes():
        try:
            if os.readlink(f"/proc/{pid}/exe") == binary:
                return pid
        except OSError:
            pass
    return None


def cpu_split(pid):
    """CPU seconds of the program itself and of its web processes."""
    program = read_stat(pid)
    web = sum(stat[2] for _, stat in processes() if stat[0] == pid and stat[1] == WEB_PROCESS)
    return (program[2] if program else 0.0), web


def time_ws_floods(session, pid, root, messages, runs, checks):
    """Progress floods on the engine's WebSocket, counted at a listener of the page, with the CPU
    time the program and its web processes spent meanwhile; the console stays closed, as it
    starts."""
    figures = []
    for run in range(runs):
        name = f"wsflood{run}"
        quiet(session)
        armed = session.execute_async(WS_ARM, name, messages)
        checks.expect(f"WebSocket flood {name}: listening", armed, True)
        before = cpu_split(pid)
        request_flood(root, f"wsflood-{name}", messages)
        result = session.execute_async(WS_COLLECT)
        after = cpu_split(pid)
        right = result["heard"] == messages and result["in_order"] and bool(result["seconds"])
        checks.expect(f"WebSocket flood {name}: every message heard in order", right, True)
        if not right:
            print(json.dumps(result))
            continue
        figures.append({"rate": (messages - 1) / result["seconds"], "max_gap_ms": result["max_gap_ms"],
                        "seconds": result["seconds"], "program_cpu": after[0] - before[0],
                        "web_cpu": after[1] - before[1]})
    return figures


RUNNING = "engine Running, 100 images in history: "


def running_home(driver, app, home, checks):
    """The home's profile holds an engine root (so that the page starts the engine) and its data
    folder a history of 100 images; the engine is left stopped."""
    media_fixtures.write_history(os.path.join(home, ".local", "share"), images=100)
    root = harness.make_root(home, "--checkpoint=dreamshaper_bench.safetensors:1073741824", name="start-root")
    pid = None
    with harness.app_session(driver, app, checks, script_ms=180_000) as session:
        pid = program_pid(app)
        harness.start_with_root(session, root, checks, language="en", what="start root stored")
        checks.expect("start root: engine Running", harness.wait_status(session, "Running", 90), "Running")
    if pid is not None:
        harness.poll(lambda: gone(pid), bool, 60)
    harness.poll(harness.port_open, lambda taken: not taken, 60)


def time_app_floods(driver, home, app, args, checks):
    floods = {}
    root = flood_root(home)
    pid = None
    with harness.app_session(driver, app, checks, script_ms=180_000) as session:
        pid = program_pid(app)
        harness.start_with_root(session, root, checks, language="en")
        ready = harness.poll(lambda: harness.status(session), lambda s: s in ("Running", "Ready"), 60)
        checks.expect("the engine runs", ready in ("Running", "Ready"), True)
        floods["first"] = time_floods(session, root, args.lines, 1, True, checks, "first")
        for console_open in (True, False):
            floods[console_open] = time_floods(session, root, args.lines, args.runs, console_open, checks)
        floods["ws"] = time_ws_floods(session, pid, root, args.messages, args.runs, checks)
    # Another instance started while this one still stops its engine would hand itself over to it.
    if pid is not None:
        checks.expect("the program ends with its window", harness.poll(lambda: gone(pid), bool, 60), True)
    return floods


def spread(values, unit, scale=1.0, digits=0):
    shown = [f"{v * scale:.{digits}f}" for v in (min(values), statistics.median(values), max(values))]
    return f"min/median/max {'/'.join(shown)} {unit}"


def verdict(value, goal):
    return "met" if value < goal else "missed"


def beside_trivial(trivial, key, unit, digits):
    if not trivial:
        return ""
    return f"; trivial page in the same shell {spread([t[key] for t in trivial], unit, digits=digits)}"


def against_trivial(start, trivial, key, within):
    """The goal's verdict on the medians, with the difference it judged."""
    if not trivial:
        return "not judged (no trivial page)"
    ours = statistics.median([s[key] for s in start])
    theirs = statistics.median([t[key] for t in trivial])
    return within(ours, theirs)


def start_lines(label, start, trivial):
    if not start:
        return {}
    lines = {}

    def seconds(key):
        return spread([s[key] for s in start], "s", digits=2)

    def later(ours, theirs):
        return f"{'met' if ours - theirs <= 0.1 else 'missed'} ({ours - theirs:+.2f} s)"

    def paint_later(ours, theirs):
        return f"{'met' if ours - theirs <= 0.25 else 'missed'} ({ours - theirs:+.2f} s)"

    def heavier(ours, theirs):
        return f"{'met' if ours <= theirs * 1.10 else 'missed'} ({(ours / theirs - 1) * 100:+.0f} %)"

    asked = f"asked at median {statistics.median([s['asked'] for s in start]):.2f} s"
    if trivial:
        asked += f", the trivial page at {statistics.median([t['asked'] for t in trivial]):.2f} s"
    lines["answer"] = (
        f"{label}process start to the page's first bridge answer: {seconds('answered')}"
        f" ({asked}){beside_trivial(trivial, 'answered', 's', 2)};"
        f" goal at most 0.1 s after the trivial page's (median): "
        f"{against_trivial(start, trivial, 'answered', later)}")
    lines["paint"] = (
        f"{label}process start to first painted frame: {seconds('painted')}"
        f"{beside_trivial(trivial, 'painted', 's', 2)}; goal at most 0.25 s after the trivial page's (median): "
        f"{against_trivial(start, trivial, 'painted', paint_later)}")
    lines["cpu"] = (
        f"{label}web process CPU before the first painted frame: {seconds('cpu')}"
        f"{beside_trivial(trivial, 'cpu', 's', 2)}; report only")
    launched = f"its web process launched at median {statistics.median([s['web_launch'] for s in start]):.2f} s"
    if trivial:
        launched += f", the trivial page's at {statistics.median([t['web_launch'] for t in trivial]):.2f} s"
    lines["navigation"] = (
        f"{label}process start to the start of navigation (performance.timeOrigin): {seconds('navigation')}"
        f" ({launched}){beside_trivial(trivial, 'navigation', 's', 2)}; report only")
    count = max(s["processes"] for s in start)
    lines["pss"] = (
        f"{label}idle memory, program and its {count - 1} web processes (PSS):"
        f" {spread([s['pss_mib'] for s in start], 'MiB')}{beside_trivial(trivial, 'pss_mib', 'MiB', 0)};"
        f" goal <= 10 % over the trivial page's (median): {against_trivial(start, trivial, 'pss_mib', heavier)}")
    # The file-backed part of PSS depends on which other programs on the machine map the same
    # libraries at the time; the anonymous part (heaps) does not.
    lines["anonymous"] = (
        f"{label}idle memory, same processes, anonymous part of PSS:"
        f" {spread([s['anon_mib'] for s in start], 'MiB')}{beside_trivial(trivial, 'anon_mib', 'MiB', 0)};"
        f" report only")
    return lines


def flood_lines(label, floods, args):
    lines = {}
    ws = floods.get("ws")
    if ws:
        rates = [f["rate"] for f in ws]
        lines["ws"] = (
            f"{label}engine WebSocket messages to the page's listener: {spread(rates, 'msg/s')}"
            f" over {len(ws)} runs of {args.messages}; goal >= 50000 msg/s (median):"
            f" {'met' if statistics.median(rates) >= 50000 else 'missed'}")
        lines["ws gap"] = (
            f"{label}largest frame gap during the WebSocket flood: {spread([f['max_gap_ms'] for f in ws], 'ms')};"
            f" report only")
        lines["ws cpu"] = (
            f"{label}CPU per WebSocket flood of {args.messages}: program {spread([f['program_cpu'] for f in ws], 's', digits=2)},"
            f" web process {spread([f['web_cpu'] for f in ws], 's', digits=2)}; the flood itself"
            f" {spread([f['seconds'] for f in ws], 's', digits=2)}; report only")
    first = floods.get("first")
    if first:
        lines["first"] = (
            f"{label}the first flood of a fresh profile, console open: {args.lines} lines absorbed in"
            f" {first[0]['absorb_ms']:.0f} ms, largest frame gap {first[0]['max_gap_ms']:.0f} ms; report only")
    for console_open in (True, False):
        figures = floods.get(console_open)
        if not figures:
            continue
        where = "console open" if console_open else "console closed"
        absorb = [f["absorb_ms"] for f in figures]
        gaps = [f["max_gap_ms"] for f in figures]
        lines[f"absorb {where}"] = (
            f"{label}{args.lines} engine log lines absorbed, {where}: {spread(absorb, 'ms')} over"
            f" {len(figures)} runs; goal < 1000 ms (max): {verdict(max(absorb), 1000)}")
        lines[f"gap {where}"] = (
            f"{label}largest frame gap while absorbing them, {where}: {spread(gaps, 'ms')};"
            f" goal <= 100 ms (max): {verdict(max(gaps), 100.001)}")
    return lines


# The order of the printed measures; each application's line, then the compared build's.
ORDER = ("ws", "ws gap", "ws cpu", "first", "absorb console open", "gap console open",
         "absorb console closed",
         "gap console closed", "answer", "paint", "cpu", "navigation", "pss", "anonymous")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", required=True)
    parser.add_argument("--trivial")
    parser.add_argument("--compare")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--lines", type=int, default=5000)
    parser.add_argument("--messages", type=int, default=20000)
    parser.add_argument("--only", choices=("start", "flood"))
    args = parser.parse_args()
    apps = {"": os.path.abspath(args.app)}
    if args.compare:
        apps["compared: "] = os.path.abspath(args.compare)
    trivial = os.path.abspath(args.trivial) if args.trivial else None
    if harness.port_open():
        print("FAIL port 8188 is already taken: run in a namespace of its own (run.sh)")
        return 1
    checks = harness.Checks()
    start = {label: [] for label in apps}
    trivial_start, floods = [], {}
    trivial_by = {}
    with harness.virtual_display() as display, harness.isolated_home() as home:
        env = harness.app_environment(display, home)
        logs = tempfile.mkdtemp(prefix="page-bench-logs-")
        driver_log = os.path.join(logs, "webdriver.log")
        with harness.web_driver(env, driver_log) as driver:
            if args.only != "flood":
                # One warm-up each, then they alternate, so that all meet the machine alike.
                binaries = [(app, start[label]) for label, app in apps.items()]
                if trivial:
                    binaries.append((trivial, trivial_start))
                for binary, _ in binaries:
                    time_start(driver, driver_log, binary, checks)
                for _ in range(args.runs):
                    for binary, figures in binaries:
                        timed = time_start(driver, driver_log, binary, checks)
                        if timed:
                            figures.append(timed)
            if args.only != "start":
                for label, app in apps.items():
                    floods[label] = time_app_floods(driver, home, app, args, checks)
        if args.only != "flood":
            # Then as users start it: an engine root stored, so that the page starts the engine,
            # and a history of 100 images; in a profile of its own, whose engine no other part
            # meets; beside the trivial page again.
            with harness.isolated_home() as running_home_folder:
                running_env = harness.app_environment(display, running_home_folder)
                running_log = os.path.join(logs, "webdriver-running.log")
                with harness.web_driver(running_env, running_log) as driver:
                    for label, app in apps.items():
                        running_home(driver, app, running_home_folder, checks)
                        running_label = f"{label}{RUNNING}"
                        start[running_label], trivial_running = [], []
                        for _ in range(args.runs):
                            for binary, figures, engine in ((app, start[running_label], True),
                                                            (trivial, trivial_running, False)):
                                if binary is None:
                                    continue
                                timed = time_start(driver, running_log, binary, checks, engine)
                                if timed:
                                    figures.append(timed)
                        trivial_by[running_label] = trivial_running
        if checks.failures:
            harness.print_logs(logs)
        shutil.rmtree(logs, ignore_errors=True)
    lines = {label: {**flood_lines(label, floods.get(label, {}), args),
                     **start_lines(label, start[label], trivial_start)} for label in apps}
    for label in start:
        if label not in apps:
            lines[label] = start_lines(label, start[label], trivial_by.get(label, []))
    for key in ORDER:
        for label in lines:
            if key in lines[label]:
                print(lines[label][key])
    print(f"{checks.failures} failed checks" if checks.failures else "all checks passed")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
