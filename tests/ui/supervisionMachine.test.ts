import { describe, expect, it } from "vitest";
import type { EngineStatus } from "../../ui/src/lib/engineStatus";
import type { StartPacing } from "../../ui/src/supervision/startPacing";
import { supervise } from "../../ui/src/supervision/supervisionMachine";
import {
  INITIAL_INTERNALS,
  isRestarting,
  isSetupRunning,
  type EngineCall,
  type Reply,
  type Supervision,
  type SupervisionAction,
  type SupervisionEvent,
} from "../../ui/src/supervision/supervisionTypes";
import {
  AUTO_REPAIR_NOTICE,
  STALE_DATABASE_NOTICE,
  startPausedNotice,
  TAKE_OVER_QUESTION,
} from "../../ui/src/supervision/supervisionTexts";

const base: Supervision = {
  engineStatus: "Checking",
  bootArgs: "",
  comfyuiPath: "",
  usableRootKnown: false,
  gpuInfo: null,
  ...INITIAL_INTERNALS,
};

const state = (patch: Partial<Supervision> = {}): Supervision => ({ ...base, ...patch });

/** Runs the events in order at the given times (ms); answers the last state and every action. */
function run(start: Supervision, events: (SupervisionEvent | [number, SupervisionEvent])[]) {
  let s = start;
  const actions: SupervisionAction[] = [];
  for (const item of events) {
    const [now, event] = Array.isArray(item) ? item : [0, item];
    const step = supervise(s, event, now);
    s = step.state;
    actions.push(...step.actions);
  }
  return { s, actions };
}

const answered = (reply: Reply, value: unknown = null): SupervisionEvent => ({ type: "answered", reply, value });
const failed = (reply: Reply, error: unknown): SupervisionEvent => ({ type: "failed", reply, error });
const reported = (status: EngineStatus): SupervisionEvent => ({ type: "status-reported", status });
const timer = (name: "take-over" | "retry" | "restart-pause"): SupervisionEvent => ({ type: "timer-expired", timer: name });

/** The commands sent, as [command, arguments]. */
const sent = (actions: SupervisionAction[]) =>
  actions.flatMap((a) => (a.type === "send" ? [[a.command, a.args] as const] : []));
const commands = (actions: SupervisionAction[]) => sent(actions).map(([command]) => command);
const logs = (actions: SupervisionAction[]) =>
  actions.flatMap((a) => (a.type === "log" ? [a.level ? `${a.level}: ${a.text}` : a.text] : []));
const of = <T extends SupervisionAction["type"]>(actions: SupervisionAction[], type: T) =>
  actions.filter((a): a is Extract<SupervisionAction, { type: T }> => a.type === type);

const idle = (failures = 0): StartPacing => ({ phase: "idle", failures });
const paused = (failures: number, until: number): StartPacing => ({ phase: "paused", failures, until });
const startCall = (by: "status-read" | "automatic" | "onboarding", id = 7): EngineCall => ({ kind: "start", id, by });
const restartCall = (step: "stopping" | "pausing" | "starting" | "awaiting-up", shown = true, id = 7): EngineCall => ({
  kind: "restart",
  step,
  id,
  shown,
});

describe("launch and reactions", () => {
  it("starts with the managed check, the take-over timer, then the launch sequence in order", () => {
    const { actions } = run(state({ comfyuiPath: "/r" }), [{ type: "page-started" }]);
    expect(actions.map((a) => (a.type === "send" ? a.command : a.type === "load" ? `load ${a.what}` : a.type))).toEqual([
      "check_managed_comfyui",
      "arm",
      "update_comfyui_path",
      "get_engine_status",
      "load models",
      "load checkpoints",
      "load history",
      "get_hardware_info",
      "subscribe",
    ]);
    expect(of(actions, "arm")).toEqual([{ type: "arm", timer: "take-over", ms: 2000 }]);
    expect(sent(actions)[1]).toEqual(["update_comfyui_path", { path: "/r" }]);
  });

  it("hands over no path when none is known", () => {
    expect(commands(run(state(), [{ type: "page-started" }]).actions)).not.toContain("update_comfyui_path");
  });

  const watched = { engineStatus: "Stopped" as const, comfyuiPath: "/r", usableRootKnown: true };
  it.each<[string, Partial<typeof watched>, string[]]>([
    ["nothing changed", {}, []],
    ["the status changed", { engineStatus: "Stopped" }, ["check_managed_comfyui", "arm take-over"]],
    ["the answer changed", { usableRootKnown: false }, ["check_managed_comfyui"]],
    ["the root changed", { comfyuiPath: "" }, ["check_managed_comfyui", "get_engine_status", "get_hardware_info", "subscribe"]],
  ])("after a batch where %s: %j", (_name, before, expected) => {
    // A fresh Error object counts as a change even with the same message.
    const then = { ...watched, ...before, ...(before.engineStatus ? { engineStatus: { Error: "x" } } : {}) };
    const { actions } = run(state(), [{ type: "changes-settled", before: then as typeof watched, now: watched }]);
    const named = actions.flatMap((a) =>
      a.type === "send" ? [a.command] : a.type === "arm" ? [`arm ${a.timer}`] : a.type === "subscribe" ? ["subscribe"] : [],
    );
    expect(named).toEqual(expected);
  });
});

describe("the status read at launch", () => {
  const read = (status: EngineStatus) => answered({ to: "launch-read" }, status);
  it.each<[string, Partial<Supervision>, EngineStatus, string, [string, unknown][]]>([
    ["a Ready not started by the page", {}, "Ready", "Checking", []],
    ["a Ready the page started", { startedByPage: true }, "Ready", "Ready", []],
    ["a Ready after a question that failed", { question: "failed" }, "Ready", "Ready", []],
    ["Stopped with a root", { comfyuiPath: "/r" }, "Stopped", "Stopped", [["start_comfyui", { args: null }]]],
    [
      "Stopped with a root and arguments",
      { comfyuiPath: "/r", bootArgs: "--lowvram" },
      "Stopped",
      "Stopped",
      [["start_comfyui", { args: "--lowvram" }]],
    ],
    ["Stopped without a root", {}, "Stopped", "Stopped", []],
    ["Stopped once a start was made", { comfyuiPath: "/r", pacing: idle() }, "Stopped", "Stopped", []],
    ["Stopped while a start is outstanding", { comfyuiPath: "/r", engineCall: startCall("onboarding") }, "Stopped", "Stopped", []],
    ["Stopped while restarting", { comfyuiPath: "/r", engineCall: restartCall("pausing") }, "Stopped", "Stopped", []],
    ["Stopped with the engine the page's", { comfyuiPath: "/r", startedByPage: true }, "Stopped", "Stopped", []],
  ])("%s: shows %j", (_name, patch, status, shown, starts) => {
    const { s, actions } = run(state(patch), [read(status)]);
    expect(s.engineStatus).toBe(shown);
    expect(sent(actions)).toEqual(starts);
    expect(logs(actions)).toEqual([]);
  });

  it("shows an Error and logs its message once", () => {
    const { s, actions } = run(state(), [read({ Error: "boom" }), read({ Error: "boom" })]);
    expect(s.engineStatus).toEqual({ Error: "boom" });
    expect(logs(actions)).toEqual(["error: boom"]);
  });

  it("its start failing shows Stopped, logs an error line and pauses 2 s before a retry", () => {
    const { s, actions } = run(state({ comfyuiPath: "/r" }), [
      read("Stopped"),
      [100, failed({ to: "start", id: 1, by: "status-read" }, "ComfyUI path not set")],
    ]);
    expect(s.engineStatus).toBe("Stopped");
    expect(s.engineCall).toEqual({ kind: "none" });
    expect(s.pacing).toEqual(paused(1, 2100));
    expect(of(actions, "console")).toEqual([{ type: "console", text: "Auto-start failed:", error: "ComfyUI path not set" }]);
    expect(logs(actions)).toEqual(["error: Start failed: ComfyUI path not set"]);
    expect(of(actions, "arm")).toEqual([{ type: "arm", timer: "retry", ms: 2000 }]);
  });

  it("its start answering leaves the engine not the page's", () => {
    const { s } = run(state({ comfyuiPath: "/r" }), [read("Stopped"), answered({ to: "start", id: 1, by: "status-read" })]);
    expect(s.startedByPage).toBe(false);
    expect(s.engineCall).toEqual({ kind: "none" });
  });

  it.each<[string, string, string, boolean]>([
    ["NVIDIA GeForce GTX 1060 6GB", "--lowvram", "--cpu", true],
    ["NVIDIA GeForce GTX 970", "", "--cpu", true],
    ["NVIDIA GeForce GTX 1060 6GB", "--lowvram --cpu", "--lowvram --cpu", false],
    ["NVIDIA GeForce RTX 3060", "--lowvram", "--lowvram", false],
  ])("the hardware answer %s with arguments %j leaves %j", (name, stored, expected, noticed) => {
    const gpu = { gpu_name: name, recommended_asset: "x" };
    const { s, actions } = run(state({ bootArgs: stored }), [answered({ to: "hardware" }, gpu)]);
    expect(s.gpuInfo).toEqual(gpu);
    expect(s.bootArgs).toBe(expected);
    expect(of(actions, "remember")).toEqual(noticed ? [{ type: "remember", key: "bootArgs", value: "--cpu" }] : []);
    expect(logs(actions)).toHaveLength(noticed ? 2 : 1);
    expect(logs(actions)[0]).toBe(`Detected GPU: ${name}`);
  });
});

describe("the take-over question", () => {
  const takeOverRead = (status: EngineStatus) => answered({ to: "take-over-read" }, status);

  it.each<[string, Partial<Supervision>, EngineStatus, boolean]>([
    ["a Ready the page did not start", {}, "Ready", true],
    ["a Ready the page started", { startedByPage: true }, "Ready", false],
    ["a Ready while the question is open", { question: "open" }, "Ready", false],
    ["a Ready after a failed question", { question: "failed" }, "Ready", false],
    ["Running", {}, "Running", false],
    ["Stopped", {}, "Stopped", false],
  ])("%s: asked %s", (_name, patch, status, asked) => {
    const { s, actions } = run(state({ engineStatus: "Ready", ...patch }), [takeOverRead(status)]);
    expect(of(actions, "ask")).toEqual(asked ? [{ type: "ask", text: TAKE_OVER_QUESTION, title: "Ombrevia", kind: "warning" }] : []);
    if (asked) expect([s.engineStatus, s.question]).toEqual(["Checking", "open"]);
  });

  it("reads nothing when its timer runs out while the question is open", () => {
    expect(run(state({ question: "open" }), [timer("take-over")]).actions).toEqual([]);
    expect(commands(run(state(), [timer("take-over")]).actions)).toEqual(["get_engine_status"]);
  });

  it("No keeps the engine as Running, the page's from then on", () => {
    const { s } = run(state(), [takeOverRead("Ready"), { type: "question-answered", yes: false }]);
    expect([s.engineStatus, s.startedByPage, s.question]).toEqual(["Running", true, "none"]);
  });

  it("Yes restarts: stop, a 2 s pause, then the start", () => {
    const { s, actions } = run(state(), [
      takeOverRead("Ready"),
      { type: "question-answered", yes: true },
      answered({ to: "restart-stop" }),
    ]);
    expect(commands(actions)).toEqual(["stop_comfyui"]);
    expect(of(actions, "arm")).toEqual([{ type: "arm", timer: "restart-pause", ms: 2000 }]);
    expect([s.engineStatus, isRestarting(s)]).toEqual(["Starting", true]);
  });

  describe("that cannot be put", () => {
    const failure: SupervisionEvent = { type: "question-failed", error: "dialog not allowed" };

    it.each<[string, SupervisionEvent[], unknown]>([
      ["goes back to the Ready the back end reported", [], "Ready"],
      ["keeps what an event showed meanwhile", [reported("Stopped")], "Stopped"],
      ["keeps an Error shown meanwhile", [reported({ Error: "died" })], { Error: "died" }],
    ])("%s", (_name, meanwhile, shown) => {
      const { s, actions } = run(state(), [takeOverRead("Ready"), ...meanwhile, failure]);
      expect(s.engineStatus).toEqual(shown);
      expect(s.startedByPage).toBe(false);
      expect(of(actions, "console")).toEqual([{ type: "console", text: "Take-over question failed:", error: "dialog not allowed" }]);
    });

    it("is not put again while that engine runs, nor masked as Checking by a later read", () => {
      const { s, actions } = run(state(), [
        takeOverRead("Ready"),
        failure,
        timer("take-over"),
        takeOverRead("Ready"),
        answered({ to: "launch-read" }, "Ready"),
      ]);
      expect(of(actions, "ask")).toHaveLength(1);
      expect(s.engineStatus).toBe("Ready");
    });

    it("is put again for a later engine run", () => {
      const { actions } = run(state(), [takeOverRead("Ready"), failure, reported("Stopped"), takeOverRead("Ready")]);
      expect(of(actions, "ask")).toHaveLength(2);
    });
  });
});

describe("starts requested by the page", () => {
  it.each<[string, Partial<Supervision>, number, string[], string[]]>([
    ["nothing outstanding", {}, 0, ["start_comfyui"], []],
    ["a start outstanding", { engineCall: startCall("automatic") }, 0, [], []],
    ["a restart under way", { engineCall: restartCall("awaiting-up") }, 0, [], []],
    ["a pause of 1.5 s left", { pacing: paused(1, 2000) }, 500, [], [startPausedNotice(2)]],
    ["a pause that ran out", { pacing: paused(1, 2000) }, 2000, ["start_comfyui"], []],
  ])("the onboarding's launch with %s", (_name, patch, now, sends, logged) => {
    const { s, actions } = run(state(patch), [[now, { type: "launch-pressed" }]]);
    expect(commands(actions)).toEqual(sends);
    expect(logs(actions)).toEqual(logged);
    if (sends.length) {
      expect(sent(actions)[0]).toEqual(["start_comfyui", undefined]);
      expect(s.engineCall).toMatchObject({ kind: "start", by: "onboarding" });
      expect(s.engineStatus).toBe("Checking");
    }
  });

  it("the onboarding's failed launch logs an error and is not retried", () => {
    const { s, actions } = run(state({ engineStatus: "Stopped" }), [
      { type: "launch-pressed" },
      failed({ to: "start", id: 1, by: "onboarding" }, "ComfyUI path not set"),
    ]);
    expect(logs(actions)).toEqual(["error: Start failed: ComfyUI path not set"]);
    expect(s.pacing).toEqual(idle());
    expect(of(actions, "arm")).toEqual([]);
  });

  it.each<[string, Partial<Supervision>, number, string[], string[]]>([
    ["nothing outstanding", {}, 0, ["stop_comfyui"], ["Force restarting engine..."]],
    ["a start outstanding", { engineCall: startCall("onboarding") }, 0, ["stop_comfyui"], ["Force restarting engine..."]],
    ["a restart under way", { engineCall: restartCall("stopping") }, 0, [], []],
    ["a restart whose overlay is gone but whose start is in flight", { engineCall: restartCall("starting", false) }, 0, [], []],
    ["a pause of 2 s left", { pacing: paused(1, 2000) }, 0, [], [startPausedNotice(2)]],
  ])("a restart with %s", (_name, patch, now, sends, logged) => {
    const { actions } = run(state({ engineStatus: "Running", ...patch }), [[now, { type: "restart-requested" }]]);
    expect(commands(actions)).toEqual(sends);
    expect(logs(actions)).toEqual(logged);
  });

  it("a restart runs stop, pause, start with the current arguments, and ends at Running", () => {
    let { s, actions } = run(state({ engineStatus: "Running", bootArgs: "--cpu" }), [
      { type: "restart-requested" },
      answered({ to: "restart-stop" }),
      reported("Stopped"),
      timer("restart-pause"),
    ]);
    expect(sent(actions)).toEqual([
      ["stop_comfyui", undefined],
      ["start_comfyui", { args: "--cpu" }],
    ]);
    // The announced stop is part of the restart: it still shows Starting.
    expect([s.engineStatus, isRestarting(s)]).toEqual(["Starting", true]);
    ({ s, actions } = run(s, [answered({ to: "start", id: 1, by: "restart" })]));
    expect(logs(actions)).toEqual(["Restart command sent."]);
    expect([s.startedByPage, isRestarting(s)]).toEqual([true, true]);
    ({ s } = run(s, [reported("Running")]));
    expect([s.engineCall, isRestarting(s)]).toEqual([{ kind: "none" }, false]);
  });

  it("a Running before the restart's start answered ends the overlay; the answer still counts", () => {
    let { s } = run(state(), [
      { type: "restart-requested" },
      answered({ to: "restart-stop" }),
      timer("restart-pause"),
      reported("Running"),
    ]);
    expect(isRestarting(s)).toBe(false);
    expect(run(s, [{ type: "restart-requested" }]).actions).toEqual([]);
    let actions: SupervisionAction[];
    ({ s, actions } = run(s, [answered({ to: "start", id: 1, by: "restart" })]));
    expect([s.engineCall, s.startedByPage, logs(actions)]).toEqual([{ kind: "none" }, true, ["Restart command sent."]]);
  });

  it.each<[string, Reply]>([
    ["its stop", { to: "restart-stop" }],
    ["its start", { to: "start", id: 1, by: "restart" }],
  ])("a restart whose %s fails shows Stopped and is not retried", (_name, reply) => {
    const steps: SupervisionEvent[] = reply.to === "start" ? [answered({ to: "restart-stop" }), timer("restart-pause")] : [];
    const { s, actions } = run(state({ engineStatus: "Running", comfyuiPath: "/r" }), [
      { type: "restart-requested" },
      ...steps,
      failed(reply, "spawn failed"),
    ]);
    expect([s.engineStatus, s.engineCall, isRestarting(s)]).toEqual(["Stopped", { kind: "none" }, false]);
    expect(logs(actions)).toContain("Restart failed: spawn failed");
    expect(of(actions, "arm").map((a) => a.timer)).not.toContain("retry");
  });

  it("a start that a restart overtook fails without showing Stopped in the middle of the restart", () => {
    const { s, actions } = run(state({ engineStatus: "Stopped", comfyuiPath: "/r", usableRootKnown: true }), [
      answered({ to: "managed-check" }, true),
      { type: "restart-requested" },
      failed({ to: "start", id: 1, by: "automatic" }, "killed"),
    ]);
    expect(s.engineStatus).toBe("Starting");
    expect(isRestarting(s)).toBe(true);
    expect(logs(actions)).toContain("error: Start failed: killed");
    expect(s.pacing).toEqual(idle());
  });
});

describe("automatic starts and their pacing", () => {
  const stoppedWithRoot = { engineStatus: "Stopped" as const, comfyuiPath: "/r", usableRootKnown: true };

  it.each<[string, Partial<Supervision>, boolean]>([
    ["the launch's own", {}, true],
    ["after a start was made (an announced stop)", { pacing: idle() }, false],
    ["after a failed start", { pacing: paused(1, 2000) }, false],
    ["with the engine the page's", { startedByPage: true }, false],
    ["while Starting", { engineStatus: "Starting" }, false],
    ["while a start is outstanding", { engineCall: startCall("onboarding") }, false],
    ["while restarting", { engineCall: restartCall("awaiting-up") }, false],
  ])("the managed check's start %s: %s", (_name, patch, starts) => {
    const { s, actions } = run(state({ ...stoppedWithRoot, ...patch }), [answered({ to: "managed-check" }, true)]);
    expect(commands(actions)).toEqual(starts ? ["start_comfyui"] : []);
    if (starts) {
      expect(s.engineStatus).toBe("Starting");
      expect(logs(actions)).toEqual(["Starting AI engine..."]);
    }
  });

  it("makes the engine the page's once the start answers", () => {
    const { s } = run(state(stoppedWithRoot), [
      answered({ to: "managed-check" }, true),
      answered({ to: "start", id: 1, by: "automatic" }),
    ]);
    expect(s.startedByPage).toBe(true);
  });

  it("waits 2, 4, 8, 16, 32, 60, 60 s between failing starts", () => {
    let s = state(stoppedWithRoot);
    const startedAt: number[] = [];
    let now = 0;
    let step = run(s, [answered({ to: "managed-check" }, true)]);
    for (let i = 0; i < 8; i++) {
      const start = sent(step.actions).find(([command]) => command === "start_comfyui");
      expect(start).toBeDefined();
      startedAt.push(now);
      s = step.s;
      const failure = run(s, [[now, failed({ to: "start", id: s.nextId - 1, by: "automatic" }, "spawn failed")]]);
      expect(logs(failure.actions)).toEqual(["error: Start failed: spawn failed"]);
      const arm = of(failure.actions, "arm").find((a) => a.timer === "retry")!;
      now += arm.ms;
      step = run(failure.s, [[now, timer("retry")]]);
    }
    expect(startedAt.slice(1).map((t, i) => t - startedAt[i])).toEqual([2000, 4000, 8000, 16_000, 32_000, 60_000, 60_000]);
  });

  it.each<[string, Partial<Supervision>, boolean]>([
    ["Stopped with a root", {}, true],
    ["an Error with a root", { engineStatus: { Error: "died" } }, true],
    ["Stopped with only a usable managed root", { comfyuiPath: "" }, true],
    ["Stopped with nothing to start", { comfyuiPath: "", usableRootKnown: false }, false],
    ["Running", { engineStatus: "Running" }, false],
    ["Stopped during a managed setup", { setup: { check: true, run: null } }, false],
  ])("the retry after a pause, %s: starts %s", (_name, patch, starts) => {
    const { s, actions } = run(state({ ...stoppedWithRoot, pacing: paused(2, 4000), ...patch }), [[4000, timer("retry")]]);
    expect(commands(actions)).toEqual(starts ? ["start_comfyui"] : []);
    expect(s.pacing).toEqual(idle(2));
  });

  it("Running or Ready ends the streak and cancels the pending retry", () => {
    const { s, actions } = run(state({ ...stoppedWithRoot, pacing: paused(3, 9000) }), [reported("Running")]);
    expect(s.pacing).toEqual(idle());
    expect(of(actions, "cancel")).toEqual([{ type: "cancel", timer: "retry" }]);
    expect(of(actions, "load")).toEqual([{ type: "load", what: "models" }]);
  });

  it("an announced Stopped after the page's start is answered with no start", () => {
    const { actions } = run(state(stoppedWithRoot), [
      answered({ to: "managed-check" }, true),
      reported("Stopped"),
      reported("Starting"),
      answered({ to: "start", id: 1, by: "automatic" }),
      reported("Stopped"),
      answered({ to: "managed-check" }, true),
      [120_000, timer("take-over")],
      answered({ to: "take-over-read" }, "Stopped"),
    ]);
    expect(commands(actions).filter((c) => c === "start_comfyui")).toHaveLength(1);
  });

  it("a Stopped after a restart is answered with no start", () => {
    const { actions } = run(state({ ...stoppedWithRoot, engineStatus: "Running", pacing: idle() }), [
      { type: "restart-requested" },
      reported("Stopped"),
      answered({ to: "managed-check" }, true),
      answered({ to: "restart-stop" }),
      timer("restart-pause"),
      answered({ to: "start", id: 1, by: "restart" }),
      reported("Running"),
      reported("Stopped"),
      answered({ to: "managed-check" }, true),
    ]);
    expect(commands(actions).filter((c) => c === "start_comfyui")).toHaveLength(1);
  });
});

describe("the managed setup", () => {
  const setupAnswer = (root = "/m") => answered({ to: "setup" }, root);

  it("is sent once for overlapping checks and a setup run, and each waiter gets the root", () => {
    const { s, actions } = run(state({ engineStatus: "Stopped" }), [
      answered({ to: "managed-check" }, true),
      answered({ to: "managed-check" }, true),
      { type: "setup-requested", force: false, ticket: 4 },
    ]);
    expect(commands(actions)).toEqual(["setup_managed_comfyui"]);
    expect(s.setup).toEqual({ check: true, run: { ticket: 4 } });
    expect(isSetupRunning(s)).toBe(true);
    const done = run(s, [setupAnswer()]);
    expect(done.s.comfyuiPath).toBe("/m");
    expect(done.s.usableRootKnown).toBe(true);
    expect(done.s.setup).toBeNull();
    expect(commands(done.actions)).toEqual(["stop_comfyui", "update_comfyui_path"]);
    expect(of(done.actions, "setup-run-ended")).toEqual([{ type: "setup-run-ended", ticket: 4, outcome: "succeeded" }]);
    expect(of(done.actions, "remember")).toContainEqual({ type: "remember", key: "comfyui_path", value: "/m" });
    expect(logs(done.actions)).toEqual(["Managed ComfyUI setup successful!", "Force restarting engine..."]);
  });

  it("the check's adoption starts the engine once the root is handed over", () => {
    const { actions } = run(state({ engineStatus: "Stopped" }), [
      answered({ to: "managed-check" }, true),
      setupAnswer(),
      answered({ to: "managed-check-path" }),
    ]);
    expect(sent(actions)).toEqual([
      ["setup_managed_comfyui", undefined],
      ["update_comfyui_path", { path: "/m" }],
      ["start_comfyui", { args: null }],
    ]);
  });

  it.each<[string, Partial<Supervision>, boolean, "skipped" | null]>([
    ["a run already outstanding", { setup: { check: false, run: { ticket: 1 } } }, false, "skipped"],
    ["an unforced run while Starting", { engineStatus: "Starting" }, false, "skipped"],
    ["a forced run while Starting", { engineStatus: "Starting" }, true, null],
    ["a run joining a check's setup", { setup: { check: true, run: null } }, false, null],
  ])("%s", (_name, patch, force, outcome) => {
    const { actions } = run(state(patch), [{ type: "setup-requested", force, ticket: 2 }]);
    expect(of(actions, "setup-run-ended")).toEqual(outcome ? [{ type: "setup-run-ended", ticket: 2, outcome }] : []);
    expect(of(actions, "setup-marker")).toEqual(outcome ? [] : [{ type: "setup-marker", active: true }]);
  });

  it("a failure alerts the run, tells the check and logs one error line", () => {
    const { s, actions } = run(state({ setup: { check: true, run: { ticket: 3 } } }), [
      failed({ to: "setup" }, "Download failed: no network"),
    ]);
    expect(s.setup).toBeNull();
    expect(logs(actions)).toEqual(["error: Setup failed: Download failed: no network"]);
    expect(of(actions, "alert")).toEqual([{ type: "alert", text: "Setup failed: Download failed: no network" }]);
    expect(of(actions, "console").map((a) => a.text)).toEqual(["Failed to check managed ComfyUI:", "Managed setup failed:"]);
    expect(of(actions, "setup-marker")).toEqual([{ type: "setup-marker", active: false }]);
    expect(of(actions, "setup-run-ended")).toEqual([{ type: "setup-run-ended", ticket: 3, outcome: "failed" }]);
  });
});

describe("repairs", () => {
  const error = reported({ Error: "ComfyUI failed to start within 60 seconds" });

  it.each<[string, Partial<Supervision>, boolean]>([
    ["no usable root", {}, true],
    ["a usable root", { usableRootKnown: true }, false],
    ["the repair's setup still running", { repair: "waiting" }, false],
    ["the repair done", { repair: "done" }, false],
  ])("an Error with %s repairs: %s", (_name, patch, repairs) => {
    const { s, actions } = run(state({ comfyuiPath: "/broken", engineCall: restartCall("awaiting-up"), ...patch }), [error]);
    expect(isRestarting(s)).toBe(false);
    expect(commands(actions)).toEqual(repairs ? ["setup_managed_comfyui"] : []);
    if (!repairs) return;
    expect(logs(actions)).toEqual([
      "error: ComfyUI failed to start within 60 seconds",
      AUTO_REPAIR_NOTICE,
      "Starting automated ComfyUI setup...",
    ]);
    expect([s.comfyuiPath, s.usableRootKnown, s.repair]).toEqual(["", false, "waiting"]);
    expect(of(actions, "remember")).toEqual([]);
  });

  it.each<[string, SupervisionEvent, string]>([
    ["succeeded", answered({ to: "setup" }, "/m"), "done"],
    ["failed", failed({ to: "setup" }, "no network"), "available"],
  ])("a repair whose setup %s is %s", (_name, answer, after) => {
    const { s } = run(state(), [error, answer]);
    expect(s.repair).toBe(after);
  });

  it("the stale-table line resets the database, then restarts", () => {
    const { actions } = run(state({ engineStatus: "Running" }), [{ type: "stale-database" }, answered({ to: "db-reset" })]);
    expect(logs(actions)).toEqual([STALE_DATABASE_NOTICE, "Force restarting engine..."]);
    expect(commands(actions)).toEqual(["reset_comfyui_db", "stop_comfyui"]);
  });

  it("a failed reset restarts nothing", () => {
    const { actions } = run(state(), [{ type: "stale-database" }, failed({ to: "db-reset" }, "locked")]);
    expect(commands(actions)).toEqual(["reset_comfyui_db"]);
    expect(of(actions, "console")).toEqual([{ type: "console", text: "Failed to reset the engine database:", error: "locked" }]);
  });
});

it("leaves the state it is given untouched", () => {
  const before = state({ comfyuiPath: "/r" });
  const copy = structuredClone(before);
  supervise(before, answered({ to: "launch-read" }, "Stopped"), 0);
  expect(before).toEqual(copy);
});
