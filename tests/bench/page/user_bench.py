#!/usr/bin/env python3
"""What a user meets in the real window, through WebKitWebDriver against the test engine, each
figure beside its comparison from the same run:

  - rest: the web process's CPU (% of a core) and its threads' wakeups a second, with the engine
    Running on the image screen, with the log console open, and with the history drawer open
    holding 100 images; beside the trivial page in the same shell;
  - results: from the engine's last message (the final "executing", as the page hears it) until a
    2048² PNG is painted, a 20 MB WAV and a 30 MB MP4 are playable; beside curl of the same /view;
  - twelve voice results of 20 MB in a row: the web process's and the program's growth (PSS);
  - a history of 100 PNGs: the drawer opened until the images in view are decoded and drawn, the
    web process's memory then; one more save, beside copying and syncing the file;
  - a history of 60 images, 20 WAVs and 20 MP4s: start until get_history is answered, the drawer
    usable, its memory, and a save with the get_history reload a media save makes;
  - a long session of image runs: the program's PSS slope after the history reached its cap;
  - 10,000 checkpoints: the image screen's list drawn, and the longest main-thread stall meanwhile.

    user_bench.py --app BIN --trivial BIN [--quick] [--runs N] [--session-runs N]
                  [--only rest,media,big,session,lists]

--quick: fewer, smaller rounds, for developers (also BENCH_QUICK=1); --session-runs (also
BENCH_SESSION_RUNS) the long session's image runs, 200 unless told. Uses the engine port: run it
in a network and process namespace of its own (run.sh does). Prints one line per measure."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "e2e"))
sys.dont_write_bytecode = True

import feature_screens as fs  # noqa: E402
import harness  # noqa: E402
import media_fixtures  # noqa: E402
import pages  # noqa: E402
import webdriver  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
WEB_PROCESS = "WebKitWebProces"
MIB = 1024 * 1024

CHECKPOINT = "dreamshaper_bench.safetensors"
VOICE_MODEL = ("models", "parler_tts", "parler-tts-mini-v1", "config.json")
VIDEO_MODELS = (("checkpoints", "realisticVisionV60B1_v51VAE.safetensors"), ("animatediff_models", "v3_sd15_mm.ckpt"))
VIDEO_MODEL_BYTES = 10 * MIB + 4096

# The arrival clock: the engine's last message of a run as the page hears it, then the first frame
# after a new result is decoded (an image) or holds its current data (audio, video), within the
# screen's part that shows it (a selector the page objects name it by, looked up afresh each time).
ARRIVAL = """
const [scope, tag] = arguments;
const found = () => { const root = document.querySelector(scope); return root ? [...root.querySelectorAll(tag)] : []; };
const run = { last: null, shown: null, src: null, error: null };
window.__arrival = run;
if (!window.__arrivalHeard) {
  window.__arrivalHeard = true;
  window.ombrevia.listen("comfyui-ws-message", (e) => {
    const m = e.payload;
    if (m && m.type === "executing" && m.data && m.data.node === null && window.__arrival)
      window.__arrival.last = performance.now();
  });
}
// Looked for every few milliseconds rather than on mutations: a screen may draw the result's
// element twice, and the first one's decode is then abandoned.
const before = new Set(found().map((e) => e.src));
const decoding = new WeakSet();
const done = (src) => requestAnimationFrame(() => {
  if (run.shown === null) { run.shown = performance.now(); run.src = src; }
});
const painted = (e) => e.isConnected && e.complete && e.naturalWidth > 0;
run.timer = setInterval(() => {
  if (run.shown !== null) { clearInterval(run.timer); return; }
  // Any new source: a data URL or a Blob URL made from it.
  for (const e of found()) {
    if (!e.src || before.has(e.src)) continue;
    if (e.tagName !== "IMG") {
      if (e.readyState >= 2) done(e.src);
      // A player that refused its source never plays: told at once rather than waited for.
      else if (e.error && run.error === null) { run.error = e.error.code; run.src = e.src; }
    } else if (painted(e) && !decoding.has(e)) {
      decoding.add(e);
      e.decode().then(() => done(e.src), () => { if (painted(e)) done(e.src); else decoding.delete(e); });
    }
  }
}, 5);
return true;
"""
ARRIVED = """
const run = window.__arrival;
if (!run || (run.shown === null && run.error === null)) return null;
clearInterval(run.timer);
return { ms: run.last === null || run.shown === null ? null : run.shown - run.last, error: run.error,
         src: run.src.slice(0, 40), length: run.src.length };
"""

# Opens the history drawer by its button (an element) and answers once its media in view are
# decoded and a frame is drawn after that: {ms, media, inView, inViewBytes, stall}; a heartbeat
# notes the longest stall meanwhile.
OPEN_DRAWER = pages.script(r"""
const done = arguments[arguments.length - 1];
const [button, wanted] = arguments;
const start = performance.now();
let last = start, stall = 0;
const beat = setInterval(() => { const now = performance.now(); stall = Math.max(stall, now - last); last = now; }, 10);
button.click();
const inView = (e) => {
  const r = e.getBoundingClientRect();
  return r.bottom > 0 && r.top < innerHeight && r.right > 0 && r.left < innerWidth && r.width > 0;
};
const look = async () => {
  const dialog = document.querySelector("[role=dialog]");
  const all = dialog ? [...dialog.querySelectorAll("img, audio, video")] : [];
  const shown = all.filter(inView);
  // The drawer's items all there (each with its media, or a drawer that gives the media their
  // source as they come into view) and the media in view given theirs; else what it holds 30 s on.
  // The items are counted only when the media are fewer, to keep the clock's own work small.
  const enough = all.length >= wanted || (dialog && e2eFind(dialog, "listitem", null, "exact").length >= wanted);
  const sourced = shown.length > 0 && shown.every((e) => e.src);
  if (!(enough && sourced) && performance.now() - start < 30000) {
    setTimeout(look, 5);
    return;
  }
  await Promise.all(shown.map((e) => e.tagName === "IMG" ? e.decode().catch(() => {}) :
    (e.readyState >= 1 ? null : new Promise((r) => e.addEventListener("loadedmetadata", r, { once: true })))));
  requestAnimationFrame(() => setTimeout(async () => {
    clearInterval(beat);
    const ms = performance.now() - start;
    const inViewBytes = (await Promise.all(shown.map((e) => urlLength(e.src || "")))).reduce((a, b) => a + b, 0);
    done({ ms, media: all.length, inView: shown.length, inViewBytes, stall });
  }, 0));
};
// The length of the data URL a source holds or, for a Blob URL, of the data URL it was made from
// (read from its size, without reading it).
const urlLength = async (src) => {
  if (!src.startsWith("blob:")) return src.length;
  try {
    const answer = await fetch(src);
    let size = Number(answer.headers.get("Content-Length"));
    const type = answer.headers.get("Content-Type") || "";
    if (answer.body) answer.body.cancel();
    if (!size) size = (await (await fetch(src)).blob()).size;
    return `data:${type};base64,`.length + Math.ceil(size / 3) * 4;
  } catch (error) {
    return 0;
  }
};
look();
""")
# One save of an item like the page's, and (with reload) the history read the page makes after a
# media save; milliseconds each.
SAVE = """
const done = arguments[arguments.length - 1];
const [item, reload] = arguments;
const start = performance.now();
window.ombrevia.invoke("save_to_history", { item }).then(async () => {
  const saved = performance.now() - start;
  let count = null;
  if (reload) count = (await window.ombrevia.invoke("get_history", {})).length;
  done({ saved, total: performance.now() - start, count });
}, (error) => done({ error: String(error) }));
"""
# A prompt field's text (the field an element) set as typing would set it, in one step: the
# driver's keys come slowly on a loaded machine, and typing is not what is timed.
SET_TEXT = """
const field = arguments[0];
const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
Object.getOwnPropertyDescriptor(proto, "value").set.call(field, arguments[1]);
field.dispatchEvent(new Event("input", { bubbles: true }));
return field.value;
"""

# The longest main-thread stall (ms) until the image screen's model list holds `count` options.
LIST_DRAWN = """
const done = arguments[arguments.length - 1];
const [count, start] = arguments;
const began = performance.now();
let last = began, stall = 0, shown = -1, since = began;
const beat = setInterval(() => {
  const now = performance.now();
  stall = Math.max(stall, now - last);
  last = now;
  const list = document.querySelector("#image-model");
  const options = list ? list.options.length : 0;
  // A list that shows only part of them is drawn once it stops growing for 5 s (at most 90 s on).
  if (options !== shown) { shown = options; since = now; }
  if (options >= count || (options > 0 && now - since > 5000) || now - began > 90000) {
    clearInterval(beat);
    done({ ms: performance.timeOrigin + (options >= count ? now : since) - start, stall, options });
  }
}, 10);
"""


def read_stat(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            text = stat.read()
    except OSError:
        return None
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[1]), text[text.index("(") + 1:text.rindex(")")], (int(fields[11]) + int(fields[12])) / TICKS


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = read_stat(int(entry))
            if stat and stat[0] == pid:
                found.append((int(entry), stat[1]))
    return found


def program_pid(binary):
    binary = os.path.realpath(binary)
    for entry in os.listdir("/proc"):
        try:
            if entry.isdigit() and os.readlink(f"/proc/{entry}/exe") == binary:
                return int(entry)
        except OSError:
            pass
    return None


def web_pids(pid):
    return [child for child, name in children(pid) if name == WEB_PROCESS]


def pss_mib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def web_pss(pid):
    return sum(pss_mib(web) for web in web_pids(pid))


def switches(pid):
    """Each thread's context switches so far: {thread: count}."""
    counts = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return counts
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/status") as status:
                counts[(pid, task)] = sum(int(line.split()[1]) for line in status
                                          if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")))
        except OSError:
            pass
    return counts


def woken(before, after):
    """Wakeups between two reads: of the threads in both, and all of those that came since (a
    thread that ended meanwhile takes its last ones with it)."""
    return sum(count - before.get(task, 0) for task, count in after.items())


def at_rest(pid, seconds):
    """The web processes' CPU (% of a core) and their threads' wakeups a second over `seconds`."""
    webs = web_pids(pid)
    cpu0 = sum((read_stat(w) or (0, "", 0))[2] for w in webs)
    woke0 = {task: count for w in webs for task, count in switches(w).items()}
    t0 = time.monotonic()
    time.sleep(seconds)
    spent = time.monotonic() - t0
    cpu = sum((read_stat(w) or (0, "", 0))[2] for w in webs) - cpu0
    woke = {task: count for w in webs for task, count in switches(w).items()}
    return {"cpu": cpu / spent * 100, "wakeups": woken(woke0, woke) / spent}


def loadavg():
    with open("/proc/loadavg") as load:
        return float(load.read().split()[0])


# ---------------------------------------------------------------- lines

def spread(values, unit, digits=0):
    if not values:
        return "no figures"
    shown = [f"{v:.{digits}f}" for v in (min(values), statistics.median(values), max(values))]
    return f"min/median/max {'/'.join(shown)} {unit}"


def judged(met, note=""):
    return ("met" if met else "missed") + (f" ({note})" if note else "")


class Lines:
    def __init__(self):
        self.printed = []

    def add(self, text):
        self.printed.append(text)
        print(text, flush=True)


def goal_below(values, goal, unit, digits=1):
    if not values:
        return "not judged (no figures)"
    median = statistics.median(values)
    return judged(median < goal, f"{(median / goal - 1) * 100:+.0f} %" if median >= goal else "")


# ---------------------------------------------------------------- sessions

def make_home_root(home, extensions=(), knobs=None, checkpoints=1):
    names = [f"--checkpoint={CHECKPOINT}:1073741824"]
    if checkpoints > 1:
        names = []
    root, _ = fs.make_engine_root(home, extensions, knobs=knobs or {}, checkpoints=[n.split("=", 1)[1] for n in names])
    if checkpoints > 1:
        folder = os.path.join(root, "ComfyUI", "models", "checkpoints")
        for index in range(checkpoints):
            # Sparse, as large as a checkpoint: the screen may pass over files too small to be one.
            with open(os.path.join(folder, f"bench_checkpoint_{index:05d}.safetensors"), "wb") as f:
                f.truncate(1 << 30)
    return root


def ready_models(root):
    """The voice and video screens' models, as their preparation leaves them."""
    comfy = os.path.join(root, "ComfyUI")
    target = os.path.join(comfy, *VOICE_MODEL)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "w") as f:
        f.write("{}")
    for folder, name in VIDEO_MODELS:
        os.makedirs(os.path.join(comfy, "models", folder), exist_ok=True)
        with open(os.path.join(comfy, "models", folder, name), "wb") as f:
            f.truncate(VIDEO_MODEL_BYTES)


def image_screen(session, deadline_s=120):
    return harness.poll(pages.ImageScreen(session).generate_state, lambda s: s is not None and not s["disabled"],
                        deadline_s)


def header_button(session, which):
    """The banner's button ("console" or "history"), once it is drawn."""
    header = pages.Header(session)
    found = harness.poll(getattr(header, which), bool, 30)
    if not found:
        raise AssertionError(f"no {which} button in the banner")
    return found


def open_drawer(session, wanted):
    return session.execute_async(OPEN_DRAWER, pages.ref(header_button(session, "history")), wanted)


def set_text(session, field, text):
    if not field:
        raise AssertionError("no prompt field")
    return session.execute(SET_TEXT, pages.ref(field), text)


def generate_image(session, prompt):
    """The image screen's prompt set and its generate button pressed."""
    screen = pages.ImageScreen(session)
    set_text(session, screen.prompt(), prompt)
    session.click(screen.generate())


def feature_idle(screen):
    """The screen's generate button has its idle name and takes a press."""
    button = screen.find("button", f"{screen.feature}.generate", match="prefix")
    return bool(button) and screen.disabled(button) is False


def running(session, root, checks, what, flags=()):
    """The engine root stored (with the screens' set-up flags), the page reloaded, the engine
    Running and the image screen usable."""
    harness.poll(lambda: harness.status(session), lambda t: t not in (None, "Checking"), 30)
    for flag in flags:
        session.execute("localStorage.setItem(arguments[0], 'true');", flag)
    harness.start_with_root(session, root, checks, language="en", what=f"{what}: reload with a root")
    checks.expect(f"{what}: engine Running", harness.wait_status(session, "Running", 90), "Running")
    checks.expect(f"{what}: image screen usable", bool(image_screen(session)), True)


STARTED = time.monotonic()


def note(text):
    print(f"INFO {time.monotonic() - STARTED:7.1f} s {text}", flush=True)


def settle(session, seconds=2.0):
    """Quiet in the page's log for `seconds` (at most 20 s), then two frames."""
    end = time.monotonic() + 20
    count, since = -1, time.monotonic()
    while time.monotonic() < end:
        now = session.execute("return (window.__app_logs || []).length;")
        if now != count:
            count, since = now, time.monotonic()
        elif time.monotonic() - since >= seconds:
            break
        time.sleep(0.1)
    session.execute_async("const done = arguments[arguments.length - 1];"
                          " requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")


def rest_rounds(pid, rounds, seconds):
    return [at_rest(pid, seconds) for _ in range(rounds)]


def ended(pid):
    harness.poll(lambda: read_stat(pid) is None or not os.path.exists(f"/proc/{pid}/exe"), bool, 60)
    harness.poll(harness.port_open, lambda taken: not taken, 60)


def curl_view(filename, subfolder="", rounds=3):
    """Seconds curl takes for the engine's /view of the file, each round."""
    url = f"{fs.ENGINE}/view?filename={filename}&subfolder={subfolder}&type=output"
    times = []
    for _ in range(rounds):
        out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{time_total}", url],
                             capture_output=True, text=True, timeout=120)
        if out.returncode == 0:
            times.append(float(out.stdout))
    return times


def newest_output(root, suffix):
    folder = os.path.join(root, "ComfyUI", "output")
    found = []
    for base, _, files in os.walk(folder):
        found += [(os.path.getmtime(os.path.join(base, n)), os.path.relpath(base, folder), n)
                  for n in files if n.endswith(suffix)]
    if not found:
        return None, None
    _, sub, name = max(found)
    return name, "" if sub == "." else sub


# ---------------------------------------------------------------- parts

def trivial_rest(driver, trivial, checks, rounds, seconds):
    with harness.app_session(driver, trivial, checks, loads="trivial page loads") as session:
        pid = program_pid(trivial)
        settle(session)
        time.sleep(1)
        checks.expect("trivial page: its web process is found", bool(pid and web_pids(pid)), True)
        note(f"trivial page {pid}, web processes {web_pids(pid) if pid else None}")
        return rest_rounds(pid, rounds, seconds)


def rest_and_history(driver, app, home, args, checks, lines, trivial_figures):
    """Rest lines, the 2048² PNG's arrival, the 100-image drawer and one more save."""
    root = make_home_root(home, knobs={"image_size": 2048})
    path, size = media_fixtures.write_history(os.path.join(home, ".local", "share"), images=100)
    figures = {}
    with harness.app_session(driver, app, checks, script_ms=harness.SCRIPT_MS) as session:
        pid = program_pid(app)
        running(session, root, checks, "rest")
        settle(session)
        time.sleep(2)
        note("at rest on the image screen")
        figures["image"] = rest_rounds(pid, args.rounds, args.rest_s)
        session.click(header_button(session, "console"))
        settle(session)
        note("at rest with the console open")
        figures["console"] = rest_rounds(pid, args.rounds, args.rest_s)
        harness.close_drawer(session)
        settle(session)
        opened, memory, closed = [], [], []
        for round_ in range(args.rounds):
            closed.append(web_pss(pid))
            note(f"drawer of 100 PNGs opened, round {round_}")
            result = open_drawer(session, 100)
            note(f"drawer ready: {result}")
            opened.append(result)
            settle(session, 1.0)
            memory.append(web_pss(pid))
            if round_ == args.rounds - 1:
                figures["drawer"] = rest_rounds(pid, args.rounds, args.rest_s)
            harness.close_drawer(session)
            settle(session, 1.0)
        item = media_fixtures.item(9999, "image", media_fixtures.data_url(
            "image/png", media_fixtures.noise_png(media_fixtures.IMAGE_SIDE, media_fixtures.IMAGE_SIDE, 9)),
            media_fixtures.IMAGE_SIDE, media_fixtures.IMAGE_SIDE)
        saves = []
        for round_ in range(args.rounds):
            item["id"] = f"bench-save-{round_}"
            saves.append(session.execute_async(SAVE, item, False))
            note(f"one more save: {saves[-1]}")
        copies = []
        for _ in range(args.rounds):
            start = time.monotonic()
            shutil.copyfile(path, path + ".copy")
            with open(path + ".copy", "rb+") as copy:
                os.fsync(copy.fileno())
            copies.append(time.monotonic() - start)
            os.remove(path + ".copy")
        # Results: a 2048² PNG each round, timed from the engine's last message to its paint.
        arrivals, curls = [], []
        for round_ in range(args.rounds):
            session.execute(ARRIVAL, pages.ImageScreen.PREVIEW, "img")
            generate_image(session, f"bench 2048 png {round_} {time.time()}")
            arrived = harness.poll(lambda: session.execute(ARRIVED), bool, 180, 0.05)
            note(f"2048² PNG arrived: {arrived}")
            checks.expect(f"2048² PNG {round_} painted", bool(arrived and arrived["ms"] is not None), True)
            if arrived and arrived["ms"] is not None:
                arrivals.append(arrived["ms"] / 1000)
            image_screen(session)
            name, sub = newest_output(root, ".png")
            if name:
                curls += curl_view(name, sub, 1)
            settle(session, 1.0)
    ended(pid)
    rest_lines(lines, figures, trivial_figures)
    ms = [o["ms"] / 1000 for o in opened if o]
    lines.add(f"history of 100 PNGs ({size / 1e6:.0f} MB), drawer opened until the images in view are decoded"
              f" and drawn: {spread(ms, 's', 2)} ({opened[-1]['inView']} of {opened[-1]['media']} in view);"
              f" longest main-thread stall {spread([o['stall'] for o in opened], 'ms')}; goal < 2 s (median):"
              f" {goal_below(ms, 2.0, 's')}")
    memory_lines(lines, "history of 100 PNGs", memory, closed, opened)
    saved = [s["saved"] / 1000 for s in saves if "saved" in s]
    lines.add(f"history of 100 PNGs, one more save (save_to_history): {spread(saved, 's', 2)}; copying and"
              f" syncing the file {spread(copies, 's', 2)}; goal < 3 s (median): {goal_below(saved, 3.0, 's')}")
    lines.add(f"a result arrives: 2048² PNG painted, from the engine's last message: {spread(arrivals, 's', 2)};"
              f" curl of the same /view {spread([c * 1000 for c in curls], 'ms')}; goal < 0.6 s (median):"
              f" {goal_below(arrivals, 0.6, 's')}")


def memory_lines(lines, what, memory, closed, opened, one_process=True):
    # In one process, beside the memory before the first opening: a drawer closed since may not
    # have given back yet; each round's own in rounds of fresh starts.
    growth = [m - (closed[0] if one_process else c) for m, c in zip(memory, closed)]
    in_view = statistics.median([o["inViewBytes"] for o in opened]) / MIB
    lines.add(f"{what}, web process memory with the drawer open (PSS): {spread(memory, 'MiB')}, closed before"
              f" {spread(closed, 'MiB')}; the growth {spread(growth, 'MiB')} beside the media in view"
              f" ({in_view:.0f} MiB of data URLs); goal: the growth < 1.5 x the media in view (median):"
              f" {goal_below(growth, 1.5 * in_view, 'MiB') if in_view > 0 else 'not judged (nothing in view)'}")


def rest_lines(lines, figures, trivial_figures):
    trivial_cpu = [f["cpu"] for f in trivial_figures]
    trivial_wake = [f["wakeups"] for f in trivial_figures]
    theirs = statistics.median(trivial_cpu) if trivial_cpu else None
    for key, what, within in (("image", "image screen, engine Running", 2.0),
                              ("console", "log console open", 5.0),
                              ("drawer", "history drawer open (100 images)", 5.0)):
        cpu = [f["cpu"] for f in figures.get(key, [])]
        if not cpu:
            continue
        ours = statistics.median(cpu)
        verdict = ("not judged (no trivial page)" if theirs is None else
                   judged(ours - theirs <= within, f"{ours - theirs:+.1f} points"))
        lines.add(f"web process CPU at rest, {what}: {spread(cpu, '% of a core', 1)}; trivial page in the same"
                  f" shell {spread(trivial_cpu, '% of a core', 1)}; goal within {within:g} % of a core of the"
                  f" trivial page's (median): {verdict}")
        lines.add(f"web process wakeups at rest, {what}: {spread([f['wakeups'] for f in figures[key]], '/s')};"
                  f" trivial page {spread(trivial_wake, '/s')}; report only")


def media_results(driver, app, home, args, checks, lines):
    """A 20 MB WAV and a 30 MB MP4 playable from the engine's last message; then twelve voice
    results in a row and what the processes hold after them."""
    knobs = {"audio_seconds": round(args.wav_mb * 1e6 / 88200, 1), "video_bytes": int(args.mp4_mb * 1e6),
             "step_seconds": 0.01}
    root = make_home_root(home, ["ComfyUI_ParlerTTS", "ComfyUI-AnimateDiff-Evolved", "ComfyUI-VideoHelperSuite"],
                          knobs=knobs)
    ready_models(root)
    arrivals = {"voice": [], "video": []}
    curls = {"voice": [], "video": []}
    series = []
    with harness.app_session(driver, app, checks, script_ms=harness.SCRIPT_MS) as session:
        pid = program_pid(app)
        running(session, root, checks, "media", flags=("voice_setup_done", "video_setup_done"))
        page = fs.Page(session, None)
        tags = {"voice": ("audio", ".wav"), "video": ("video", ".mp4")}

        def one(feature, label):
            tag, suffix = tags[feature]
            screen = page.screen(feature)
            session.execute(ARRIVAL, screen.scope, tag)
            set_text(session, screen.prompt(), label)
            page.press(feature, pages.text(f"{feature}.generate", "en"))
            note(f"{label}: pressed")
            arrived = harness.poll(lambda: session.execute(ARRIVED), bool, 300, 0.05)
            note(f"{label} arrived: {arrived}")
            ok = bool(arrived and arrived["ms"] is not None)
            checks.expect(f"{label}: playable (without a media error)", (ok, (arrived or {}).get("error")),
                          (True, None))
            harness.poll(lambda: feature_idle(screen), bool, 60)
            name, sub = newest_output(root, suffix)
            return (arrived["ms"] / 1000 if ok else None), name, sub

        for feature in ("voice", "video"):
            checks.expect(f"{feature}: tab opens", page.open_tab(feature), True)
            idle_label = pages.text(f"{feature}.generate", "en")
            checks.expect(f"{feature}: the form", page.wait_text(feature, idle_label, 60), True)
            for round_ in range(args.rounds):
                seconds, name, sub = one(feature, f"bench {feature} {round_} {time.time()}")
                if seconds is not None:
                    arrivals[feature].append(seconds)
                if name:
                    curls[feature] += curl_view(name, sub, 1)
                settle(session, 1.0)
    ended(pid)
    # The series in a session of its own, from the voice screen of a fresh start.
    with harness.app_session(driver, app, checks, script_ms=harness.SCRIPT_MS) as session:
        pid = program_pid(app)
        harness.poll(lambda: harness.status(session), lambda t: t == "Running", 90)
        page = fs.Page(session, None)
        checks.expect("series: voice tab opens", page.open_tab("voice"), True)
        checks.expect("series: the form", page.wait_text("voice", pages.text("voice.generate", "en"), 60), True)
        settle(session, 2.0)
        start = (web_pss(pid), pss_mib(pid))
        for round_ in range(12):
            one("voice", f"bench series {round_} {time.time()}")
            settle(session, 1.0)
            series.append((web_pss(pid), pss_mib(pid)))
    ended(pid)
    for feature, what, goal in (("voice", f"{args.wav_mb:g} MB WAV playable", 1.5),
                                ("video", f"{args.mp4_mb:g} MB MP4 playable", 2.0)):
        lines.add(f"a result arrives: {what}, from the engine's last message: {spread(arrivals[feature], 's', 2)};"
                  f" curl of the same /view {spread([c * 1000 for c in curls[feature]], 'ms')}; goal < {goal:g} s"
                  f" (median): {goal_below(arrivals[feature], goal, 's')}")
    if series:
        on_screen = args.wav_mb * 1e6 / MIB
        for index, what in ((0, "web process"), (1, "program")):
            growth = series[-1][index] - start[index]
            lines.add(f"twelve {args.wav_mb:g} MB voice results in a row, {what} (PSS): {start[index]:.0f} MiB before,"
                      f" {spread([s[index] for s in series], 'MiB')} after each, {series[-1][index]:.0f} MiB at the end"
                      f" (+{growth:.0f} MiB); goal: the growth within 1.5 x the media on screen ({1.5 * on_screen:.0f}"
                      f" MiB): {judged(growth <= 1.5 * on_screen)}")


def big_history(driver, app, home, args, checks, lines):
    """A history of 60 images, 20 WAVs and 20 MP4s (about 657 MB)."""
    root = make_home_root(home)
    media = args.big_media_mb * 1e6
    _, size = media_fixtures.write_history(os.path.join(home, ".local", "share"), images=args.big_images,
                                           wavs=args.big_media, mp4s=args.big_media, wav_bytes=int(media),
                                           mp4_bytes=int(media))
    # The engine root stored first, so that the timed start is a user's.
    with harness.app_session(driver, app, checks, script_ms=harness.SCRIPT_MS) as session:
        pid = program_pid(app)
        running(session, root, checks, "big history")
    ended(pid)
    loaded, opened, memory, closed, saves = [], [], [], [], []
    for round_ in range(args.big_rounds):
        started = time.time()
        with harness.app_session(driver, app, checks, loads=None, script_ms=600_000) as session:
            pid = program_pid(app)
            answer = harness.poll(lambda: session.execute_async(
                "const done = arguments[arguments.length - 1];"
                " if (location.protocol !== 'ombrevia:' || !window.ombrevia) { done(null); return; }"
                " window.ombrevia.invoke('get_history', {}).then((h) => done(h.length), (e) => done(String(e)));"),
                lambda v: v is not None, 120, 0.01)
            loaded.append(time.time() - started)
            note(f"big history answered after {loaded[-1]:.1f} s")
            checks.expect(f"big history {round_}: get_history answers every entry", answer,
                          args.big_images + 2 * args.big_media)
            checks.expect(f"big history {round_}: engine Running", harness.wait_status(session, "Running", 120),
                          "Running")
            settle(session)
            closed.append(web_pss(pid))
            result = open_drawer(session, 1)
            opened.append(result)
            note(f"big history drawer: {result}")
            settle(session, 1.0)
            memory.append(web_pss(pid))
            harness.close_drawer(session)
            item = media_fixtures.item(9000 + round_, "music", media_fixtures.data_url(
                "audio/wav", media_fixtures.noise_wav(int(media), 9)))
            saves.append(session.execute_async(SAVE, item, True))
            note(f"big history save: {saves[-1]}")
        ended(pid)
    ms = [o["ms"] / 1000 for o in opened if o]
    lines.add(f"history of {args.big_images} images, {args.big_media} WAVs, {args.big_media} MP4s ({size / 1e6:.0f} MB):"
              f" process start to get_history answered: {spread(loaded, 's', 2)}; report only")
    lines.add(f"same history, drawer opened until its media in view are ready and drawn: {spread(ms, 's', 2)};"
              f" longest main-thread stall {spread([o['stall'] for o in opened], 'ms')}; goal < 2 s (median):"
              f" {goal_below(ms, 2.0, 's')}")
    memory_lines(lines, "same history", memory, closed, opened, one_process=False)
    totals = [s["total"] / 1000 for s in saves if "total" in s]
    lines.add(f"same history, a media save with the get_history reload after it: {spread(totals, 's', 2)}"
              f" (the save alone {spread([s['saved'] / 1000 for s in saves if 'saved' in s], 's', 2)}); goal < 3 s"
              f" (median): {goal_below(totals, 3.0, 's')}")


def long_session(driver, app, home, args, checks, lines):
    """Image runs in a row; the program's PSS slope once the history holds 100 entries."""
    root = make_home_root(home, knobs={"step_seconds": 0.001})
    samples = []
    with harness.app_session(driver, app, checks, script_ms=harness.SCRIPT_MS) as session:
        pid = program_pid(app)
        running(session, root, checks, "long session")
        session.execute("window.__results = 0; new MutationObserver(() => {"
                        " const i = document.querySelector(arguments[0] + ' img');"
                        " if (i && i.src !== window.__lastSrc) { window.__lastSrc = i.src; window.__results++; } })"
                        ".observe(document.body, {subtree: true, childList: true, attributes: true});",
                        pages.ImageScreen.PREVIEW)
        for run in range(args.session_runs):
            generate_image(session, f"bench session {run}")
            got = harness.poll(lambda: session.execute("return window.__results;"), lambda n: n > run, 120, 0.02)
            if got is None or got <= run:
                checks.expect(f"session run {run} shows its image", False, True)
                break
            image_screen(session)
            if run % 10 == 9:
                samples.append((run + 1, pss_mib(pid), web_pss(pid)))
                note(f"session run {run + 1}: program {samples[-1][1]:.0f} MiB, web {samples[-1][2]:.0f} MiB")
    ended(pid)
    after = [s for s in samples if s[0] > 100]
    if len(after) >= 2:
        n = [s[0] for s in after]
        slope = statistics.linear_regression(n, [s[1] for s in after]).slope
        web_slope = statistics.linear_regression(n, [s[2] for s in after]).slope
        lines.add(f"{args.session_runs} image runs in a row, program memory (PSS) after the history's cap of 100:"
                  f" {after[0][1]:.0f} MiB at run {after[0][0]}, {after[-1][1]:.0f} MiB at run {after[-1][0]};"
                  f" {slope:+.3f} MiB a run (web process {web_slope:+.3f} MiB a run); goal: levels off (< 0.05 MiB a"
                  f" run): {judged(slope < 0.05)}")
    else:
        lines.add(f"{args.session_runs} image runs in a row, program memory after the history's cap: too few runs: not judged")


def long_lists(driver, app, home, args, checks, lines):
    root = make_home_root(home, checkpoints=args.checkpoints)
    with harness.app_session(driver, app, checks, script_ms=harness.SCRIPT_MS) as session:
        pid = program_pid(app)
        # The root stored and the page reloaded by hand: the list's drawing is what is timed.
        harness.poll(lambda: harness.status(session), lambda t: t not in (None, "Checking"), 30)
        session.execute("localStorage.setItem('comfyui_path', arguments[0]);"
                        " localStorage.setItem('i18nextLng', 'en');", root)
        start = time.time() * 1000
        session.execute("location.reload();")
        time.sleep(0.5)
        harness.wait_for_page(session)
        drawn = session.execute_async(LIST_DRAWN, args.checkpoints, start)
        memory = web_pss(pid)
    ended(pid)
    lines.add(f"{args.checkpoints} checkpoints: reload until the image screen lists them"
              f" ({drawn['options']} options): {drawn['ms'] / 1000:.2f} s;"
              f" longest main-thread stall meanwhile {drawn['stall']:.0f} ms; web process {memory:.0f} MiB;"
              f" goal: stall < 100 ms, every one listed:"
              f" {judged(drawn['stall'] < 100 and drawn['options'] >= args.checkpoints)}")


PARTS = ("rest", "media", "big", "session", "lists")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", required=True)
    parser.add_argument("--trivial", required=True)
    parser.add_argument("--quick", action="store_true", default=os.environ.get("BENCH_QUICK") == "1")
    parser.add_argument("--rounds", type=int)
    parser.add_argument("--session-runs", type=int, default=int(os.environ.get("BENCH_SESSION_RUNS", "200")))
    parser.add_argument("--only", default=",".join(PARTS))
    args = parser.parse_args()
    args.rounds = args.rounds or (2 if args.quick else 3)
    args.rest_s = 4.0 if args.quick else 10.0
    args.wav_mb, args.mp4_mb = 20, 30
    args.big_images, args.big_media = (12, 4) if args.quick else (60, 20)
    args.big_media_mb = 10
    args.big_rounds = 1 if args.quick else 3
    args.checkpoints = 2000 if args.quick else 10000
    if args.quick:
        args.session_runs = min(args.session_runs, 120)
    app, trivial = os.path.abspath(args.app), os.path.abspath(args.trivial)
    if harness.port_open():
        print("FAIL port 8188 is already taken: run in a namespace of its own (run.sh)")
        return 1
    parts = set(args.only.split(","))
    checks = harness.Checks()
    lines = Lines()
    print(f"machine's load average at the start: {loadavg():.1f}; report only")
    with harness.virtual_display() as display:
        for part in PARTS:
            if part not in parts:
                continue
            with harness.isolated_home() as home:
                env = harness.app_environment(display, home)
                log = os.path.join(home, "webdriver.log")
                try:
                    with harness.web_driver(env, log) as driver:
                        if part == "rest":
                            trivial_figures = trivial_rest(driver, trivial, checks, args.rounds, args.rest_s)
                            rest_and_history(driver, app, home, args, checks, lines, trivial_figures)
                        elif part == "media":
                            media_results(driver, app, home, args, checks, lines)
                        elif part == "big":
                            big_history(driver, app, home, args, checks, lines)
                        elif part == "session":
                            long_session(driver, app, home, args, checks, lines)
                        elif part == "lists":
                            long_lists(driver, app, home, args, checks, lines)
                except (webdriver.WebDriverError, AssertionError, OSError, TypeError, KeyError, IndexError) as failure:
                    checks.expect(f"{part}: ran to its end ({failure!r})", False, True)
                    with open(log, errors="replace") as driver_log:
                        print("the driver's log ends:\n" + "".join(driver_log.readlines()[-15:]))
                    harness.poll(harness.port_open, lambda taken: not taken, 60)
    print(f"machine's load average at the end: {loadavg():.1f}; report only")
    print(f"{checks.failures} failed checks" if checks.failures else "all checks passed")
    return 1 if checks.failures else 0


if __name__ == "__main__":
    sys.exit(main())
