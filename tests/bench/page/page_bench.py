#!/usr/bin/env python3
"""The page's benchmark, in the real window through WebKitWebDriver:

  - engine log lines absorbed: the test engine prints a burst of lines on its stdout, which the
    application relays to the page as events; timed in the page from the first line's arrival to
    the first frame after the last one is handled (and, with the console open, shown), with the
    largest gap between two frames meanwhile;
  - process start to the first painted frame (the page's first contentful paint), beside the same
    shell around a trivial page, with the CPU time of the web process until then.

    page_bench.py --app BIN --trivial BIN [--compare BIN] [--runs N] [--lines N] [--only start|flood]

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
    until stopped: (wall-clock time, CPU seconds summed)."""

    def __init__(self, binary):
        super().__init__(daemon=True)
        self.binary = os.path.realpath(binary)
        self.known = {pid for pid, _ in processes()}
        self.pid = None
        self.started = None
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
            cpu = sum(stat[2] for _, stat in processes() if stat[0] == self.pid and stat[1] == WEB_PROCESS)
            self.samples.append((time.time(), cpu))
            time.sleep(0.01)

    def cpu_at(self, when):
        before = [cpu for at, cpu in self.samples if at <= when]
        return before[-1] if before else 0.0


def gone(pid):
    stat = read_stat(pid)
    return stat is None or stat[4] == "Z"


def time_start(driver_url, binary, checks):
    """Seconds from the process's start to its page's first contentful paint, and the web
    process's CPU seconds until then; None when the run failed."""
    watch = StartWatch(binary)
    watch.start()
    painted = None
    try:
        session = webdriver.new_session(driver_url, binary, ["--automation"])
    except (OSError, webdriver.WebDriverError) as failure:
        print(f"session of {binary} failed: {failure}")
        session = None
    try:
        if session:
            painted = harness.poll(lambda: session.execute(FIRST_PAINT), lambda v: v is not None, 30, 0.05)
            # A sample after the paint, so that the CPU read at its time is not an early one.
            harness.poll(lambda: watch.samples and watch.samples[-1][0] > (painted or 0), bool, 5, 0.01)
    finally:
        watch.stopping.set()
        for end in (session.close_window, session.delete) if session else ():
            try:
                end()
            except (OSError, webdriver.WebDriverError):
                pass
    watch.join(10)
    # The next run starts once this program has ended, so that the two never share the machine.
    if watch.pid is not None:
        harness.poll(lambda: gone(watch.pid), bool, 30)
    checks.expect(f"{os.path.basename(binary)} paints", painted is not None and watch.started is not None, True)
    if painted is None or watch.started is None:
        return None
    return painted / 1000 - watch.started, watch.cpu_at(painted / 1000)


def flood_root(home):
    """An engine root whose engine prints a flood on request (flood_engine.py)."""
    root = harness.make_root(home, name="flood-root")
    comfy = os.path.join(root, "ComfyUI")
    shutil.copyfile(os.path.join(comfy, "main.py"), os.path.join(comfy, "test_engine.py"))
    shutil.copyfile(os.path.join(HERE, "flood_engine.py"), os.path.join(comfy, "main.py"))
    return root


def quiet(session, still_s=1.0, deadline_s=30):
    """Waits until the page logged nothing new for still_s."""
    end = time.monotonic() + deadline_s
    count, since = -1, time.monotonic()
    while time.monotonic() < end:
        now = len(harness.app_logs(session))
        if now != count:
            count, since = now, time.monotonic()
        elif time.monotonic() - since >= still_s:
            return
        time.sleep(0.1)


def time_floods(session, root, lines, runs, console_open, checks):
    figures = []
    shown = harness.dialog_text(session) is not None
    if console_open and not shown:
        session.click(session.find_css(harness.CONSOLE_BUTTON))
    elif not console_open and shown:
        harness.close_drawer(session)
    for run in range(runs):
        name = f"{'open' if console_open else 'closed'}{run}"
        quiet(session)
        session.execute(ARM, name, console_open)
        request = os.path.join(root, "ComfyUI", f"flood-{name}.request")
        with open(request + ".part", "w") as out:
            out.write(str(lines))
        os.rename(request + ".part", request)
        result = session.execute_async(COLLECT, name, lines, console_open)
        right = result["heard"] == lines and result["logged"] == lines and result["in_order"]
        if console_open:
            right = right and result["rows"] == 500 and result["newest_row"].endswith(f"[flood] {name} done")
            right = right and f"line {lines - 2:05d}:" in result["second_row"]
        checks.expect(f"flood {name}: every line handled in order", right, True)
        if not right:
            print(json.dumps(result))
        figures.append(result)
    return figures


def spread(values, unit, scale=1.0, digits=0):
    shown = [f"{v * scale:.{digits}f}" for v in (min(values), statistics.median(values), max(values))]
    return f"min/median/max {'/'.join(shown)} {unit}"


def verdict(value, goal):
    return "met" if value < goal else "missed"


def report(label, start, trivial, floods, lines, runs):
    if start:
        seconds = [s for s, _ in start]
        cpu = [c for _, c in start]
        compare = ""
        if trivial:
            compare = f"; trivial page in the same shell {spread([s for s, _ in trivial], 's', digits=2)}"
        print(f"{label}process start to first painted frame: {spread(seconds, 's', digits=2)}{compare};"
              f" goal < 1.5 s (median): {verdict(statistics.median(seconds), 1.5)}")
        compare = ""
        if trivial:
            compare = f"; trivial page {spread([c for _, c in trivial], 's', digits=2)}"
        print(f"{label}web process CPU before the first painted frame: {spread(cpu, 's', digits=2)}{compare};"
              f" report only")
    for console_open in (True, False):
        figures = floods.get(console_open)
        if not figures:
            continue
        where = "console open" if console_open else "console closed"
        absorb = [f["absorb_ms"] for f in figures]
        gaps = [f["max_gap_ms"] for f in figures]
        print(f"{label}{lines} engine log lines absorbed, {where}: {spread(absorb, 'ms')} over {runs} runs;"
              f" goal < 1000 ms (max): {verdict(max(absorb), 1000)}")
        print(f"{label}largest frame gap while absorbing them, {where}: {spread(gaps, 'ms')};"
              f" goal <= 100 ms (max): {verdict(max(gaps), 100.001)}")


def time_app_floods(driver, home, app, args, checks):
    floods = {}
    root = flood_root(home)
    with harness.app_session(driver, app, checks, script_ms=180_000) as session:
        harness.start_with_root(session, root, checks, language="en")
        ready = harness.poll(lambda: harness.status(session), lambda s: s in ("Running", "Ready"), 60)
        checks.expect("the engine runs", ready in ("Running", "Ready"), True)
        for console_open in (True, False):
            floods[console_open] = time_floods(session, root, args.lines, args.runs, console_open, checks)
    return floods


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", required=True)
    parser.add_argument("--trivial")
    parser.add_argument("--compare")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--lines", type=int, default=5000)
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
    with harness.virtual_display() as display, harness.isolated_home() as home:
        env = harness.app_environment(display, home)
        logs = tempfile.mkdtemp(prefix="page-bench-logs-")
        with harness.web_driver(env, os.path.join(logs, "webdriver.log")) as driver:
            if args.only != "flood":
                # One warm-up each, then they alternate, so that all meet the machine alike.
                binaries = [(app, start[label]) for label, app in apps.items()]
                if trivial:
                    binaries.append((trivial, trivial_start))
                for binary, _ in binaries:
                    time_start(driver, binary, checks)
                for _ in range(args.runs):
                    for binary, figures in binaries:
                        timed = time_start(driver, binary, checks)
                        if timed:
                            figures.append(timed)
            if args.only != "start":
                for label, app in apps.items():
                    floods[label] = time_app_floods(driver, home, app, args, checks)
        if checks.failures:
            harness.print_logs(logs)
        shutil.rmtree(logs, ignore_errors=True)
    for label in apps:
        report(label, start[label], trivial_start, floods.get(label, {}), args.lines, args.runs)
    print(f"{checks.failures} failed checks" if checks.failures else "all checks passed")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
