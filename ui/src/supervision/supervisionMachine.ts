/*
 * The engine's supervision as a pure step function: the page's current supervision state and one
 * event in (a status event, a command's answer, a timer's expiry, a user's action), the next state
 * and what to do out. The wiring around it sends, arms and shows; it decides nothing.
 */
import { commandCall, type CommandCall } from "../lib/commands";
import type { EngineStatus } from "../lib/engineStatus";
import { errorText } from "../lib/errors";
import type { GpuInfo, LogLevel } from "../lib/types";
import { isOldGpu } from "./log";
import { isErrorStatus, type ShownStatus } from "./shownStatus";
import { nextPacing, pauseLeft, type PacingEvent } from "./startPacing";
import {
  AUTO_REPAIR_NOTICE,
  oldGpuNotice,
  RESTART_PAUSE_MS,
  STALE_DATABASE_NOTICE,
  startPausedNotice,
  TAKE_OVER_DELAY_MS,
  TAKE_OVER_QUESTION,
  TAKE_OVER_TITLE,
} from "./supervisionTexts";
import {
  isSetupRunning,
  type Reply,
  type SetupCall,
  type StartBy,
  type StepResult,
  type Supervision,
  type SupervisionAction,
  type SupervisionEvent,
  type TimerName,
  type Watched,
} from "./supervisionTypes";

/** One step under way: a copy of the state to change and the actions gathered so far. */
interface Draft {
  s: Supervision;
  out: SupervisionAction[];
  now: number;
}

export function supervise(state: Supervision, event: SupervisionEvent, now: number): StepResult {
  const d: Draft = { s: { ...state }, out: [], now };
  handle(d, event);
  return { state: d.s, actions: d.out };
}

function handle(d: Draft, event: SupervisionEvent): void {
  switch (event.type) {
    case "page-started":
      managedCheck(d);
      armTakeOver(d);
      launchSequence(d);
      return;
    case "changes-settled":
      changesSettled(d, event.before, event.now);
      return;
    case "status-reported":
      statusReported(d, event.status);
      return;
    case "answered":
      answered(d, event.reply, event.value);
      return;
    case "failed":
      failed(d, event.reply, event.error);
      return;
    case "timer-expired":
      timerExpired(d, event.timer);
      return;
    case "question-answered":
      d.s.question = "none";
      if (event.yes) {
        restart(d);
      } else {
        d.s.startedByPage = true;
        d.s.engineStatus = "Running";
      }
      return;
    case "question-failed":
      // Without an answer the page cannot take the engine over; it shows what the back end says.
      d.s.question = "failed";
      d.out.push({ type: "console", text: "Take-over question failed:", error: event.error });
      if (d.s.engineStatus === "Checking") d.s.engineStatus = d.s.reported ?? "Stopped";
      return;
    case "managed-check-requested":
      managedCheck(d);
      return;
    case "launch-pressed":
      if (startBlocked(d.s) || pausedForUser(d)) return;
      beginStart(d, "onboarding", undefined);
      return;
    case "restart-requested":
      restart(d);
      return;
    case "setup-requested":
      requestSetupRun(d, event.force, event.ticket);
      return;
    case "boot-args-edited":
      setBootArgs(d, event.text);
      return;
    case "stale-database":
      log(d, STALE_DATABASE_NOTICE);
      send(d, commandCall("reset_comfyui_db"), { to: "db-reset" });
      return;
  }
}

// ---- small pieces ----

function send(d: Draft, call: CommandCall, reply: Reply): void {
  d.out.push({ type: "send", ...call, reply });
}

function log(d: Draft, text: string, level?: LogLevel): void {
  d.out.push(level === undefined ? { type: "log", text } : { type: "log", text, level });
}

function startArgs(s: Supervision): { args: string | null } {
  return { args: s.bootArgs === "" ? null : s.bootArgs };
}

function isUp(status: ShownStatus): boolean {
  return status === "Running" || status === "Ready";
}

/** Shows what the back end reported; a new Error's message goes to the log, so it says why. */
function showReported(d: Draft, status: ShownStatus): void {
  const before = d.s.engineStatus;
  d.s.engineStatus = status;
  if (!isErrorStatus(status)) return;
  if (isErrorStatus(before) && before.Error === status.Error) return;
  log(d, String(status.Error), "error");
}

/** Notes a status the back end reported; one other than Ready is a new engine run to ask about. */
function noteReported(d: Draft, status: EngineStatus): void {
  d.s.reported = status;
  if (status !== "Ready" && d.s.question === "failed") d.s.question = "none";
}

function pace(d: Draft, event: PacingEvent): void {
  const wasPaused = d.s.pacing.phase === "paused";
  d.s.pacing = nextPacing(d.s.pacing, event);
  if (d.s.pacing.phase === "paused") d.out.push({ type: "arm", timer: "retry", ms: pauseLeft(d.s.pacing, d.now) });
  else if (wasPaused) d.out.push({ type: "cancel", timer: "retry" });
}

function armTakeOver(d: Draft): void {
  d.out.push({ type: "arm", timer: "take-over", ms: TAKE_OVER_DELAY_MS });
}

function setBootArgs(d: Draft, text: string): void {
  d.s.bootArgs = text;
  d.out.push({ type: "remember", key: "bootArgs", value: text });
}

// ---- reactions and the launch ----

function changesSettled(d: Draft, before: Watched, now: Watched): void {
  const statusChanged = !Object.is(before.engineStatus, now.engineStatus);
  const pathChanged = before.comfyuiPath !== now.comfyuiPath;
  if (statusChanged || pathChanged || before.usableRootKnown !== now.usableRootKnown) managedCheck(d);
  if (statusChanged) armTakeOver(d);
  if (pathChanged) launchSequence(d);
}

function launchSequence(d: Draft): void {
  const path = d.s.comfyuiPath;
  if (path !== "")
    send(d, commandCall("update_comfyui_path", { path }), { to: "nothing", failure: "Failed to update ComfyUI path:" });
  send(d, commandCall("get_engine_status"), { to: "launch-read" });
  d.out.push({ type: "load", what: "models" }, { type: "load", what: "checkpoints" }, { type: "load", what: "history" });
  send(d, commandCall("get_hardware_info"), { to: "hardware" });
  d.out.push({ type: "subscribe" });
}

function managedCheck(d: Draft): void {
  send(d, commandCall("check_managed_comfyui"), { to: "managed-check" });
}

/** The status read of the launch: shows the status and makes the launch's start of a stored root. */
function launchRead(d: Draft, status: EngineStatus): void {
  noteReported(d, status);
  const undecided = status === "Ready" && !d.s.startedByPage && d.s.question !== "failed";
  showReported(d, undecided ? "Checking" : status);
  if (isUp(status)) pace(d, { type: "engine-up" });
  if (status !== "Stopped" || d.s.comfyuiPath === "" || d.s.startedByPage) return;
  if (d.s.pacing.phase !== "launch" || startBlocked(d.s)) return;
  beginStart(d, "status-read", startArgs(d.s));
}

function hardwareRead(d: Draft, gpu: GpuInfo): void {
  d.s.gpuInfo = gpu;
  log(d, `Detected GPU: ${gpu.gpu_name}`);
  // Old GeForce cards cannot run the engine's PyTorch build on the GPU.
  if (!isOldGpu(gpu.gpu_name) || d.s.bootArgs.includes("--cpu")) return;
  const mode = "--cpu";
  setBootArgs(d, mode);
  log(d, oldGpuNotice(gpu.gpu_name, mode));
}

function managedCheckAnswered(d: Draft, usable: boolean): void {
  d.s.usableRootKnown = usable;
  if (usable && d.s.comfyuiPath === "") {
    joinSetup(d, (setup) => ({ ...setup, check: true }));
    return;
  }
  if (usable) startIfStopped(d);
}

/** The managed check's start: only the launch's own, never an answer to a stop or a failure. */
function startIfStopped(d: Draft): void {
  if (d.s.engineStatus !== "Stopped" || d.s.startedByPage || d.s.pacing.phase !== "launch") return;
  automaticStart(d);
}

// ---- starts and restarts ----

function startBlocked(s: Supervision): boolean {
  return s.engineCall.kind !== "none";
}

/** A user's start waits out a pending retry pause instead of cutting it short. */
function pausedForUser(d: Draft): boolean {
  const left = pauseLeft(d.s.pacing, d.now);
  if (left === 0) return false;
  log(d, startPausedNotice(Math.ceil(left / 1000)));
  return true;
}

function beginStart(d: Draft, by: Exclude<StartBy, "restart">, args: { args: string | null } | undefined): void {
  pace(d, { type: "start-requested" });
  const id = d.s.nextId++;
  d.s.engineCall = { kind: "start", id, by };
  send(d, commandCall("start_comfyui", args), { to: "start", id, by });
}

function automaticStart(d: Draft): void {
  const status = d.s.engineStatus;
  if (status === "Starting" || status === "Running" || startBlocked(d.s)) return;
  d.s.engineStatus = "Starting";
  log(d, "Starting AI engine...");
  beginStart(d, "automatic", startArgs(d.s));
}

/** A start the page made by itself failed: say so once and pace the next attempt. */
function automaticStartFailed(d: Draft, consoleText: string, error: unknown): void {
  d.out.push({ type: "console", text: consoleText, error });
  log(d, `Start failed: ${errorText(error)}`, "error");
  d.s.engineStatus = "Stopped";
  pace(d, { type: "automatic-start-failed", now: d.now });
}

/** The retry after a pause: only while the engine is still down and something can be started. */
function retryStart(d: Draft): void {
  const { engineStatus, comfyuiPath, usableRootKnown } = d.s;
  const down = engineStatus === "Stopped" || isErrorStatus(engineStatus);
  if (!down || d.s.setup !== null || (comfyuiPath === "" && !usableRootKnown)) return;
  automaticStart(d);
}

function restart(d: Draft): void {
  // Refused while a restart's commands are still in flight, even once its overlay is gone.
  if (d.s.engineCall.kind === "restart" || pausedForUser(d)) return;
  pace(d, { type: "start-requested" });
  d.s.engineCall = { kind: "restart", step: "stopping", id: 0, shown: true };
  d.s.engineStatus = "Starting";
  log(d, "Force restarting engine...");
  send(d, commandCall("stop_comfyui"), { to: "restart-stop" });
}

function restartFailed(d: Draft, error: unknown): void {
  d.out.push({ type: "console", text: "Restart failed:", error });
  log(d, `Restart failed: ${errorText(error)}`);
  d.s.engineCall = { kind: "none" };
  d.s.engineStatus = "Stopped";
}

/** Running, Ready or an Error ends what the restart shows; its commands may still be in flight. */
function settleRestart(d: Draft): void {
  const call = d.s.engineCall;
  if (call.kind !== "restart") return;
  d.s.engineCall = call.step === "awaiting-up" ? { kind: "none" } : { ...call, shown: false };
}

function startAnswered(d: Draft, id: number, by: StartBy): void {
  const call = d.s.engineCall;
  if (call.kind === "restart" && call.step === "starting" && call.id === id) {
    d.s.startedByPage = true;
    log(d, "Restart command sent.");
    d.s.engineCall = call.shown ? { ...call, step: "awaiting-up" } : { kind: "none" };
    return;
  }
  if (call.kind === "start" && call.id === id) d.s.engineCall = { kind: "none" };
  // Also for a start that a restart overtook: the engine it started is the page's.
  if (by === "automatic") d.s.startedByPage = true;
}

function startFailed(d: Draft, id: number, by: StartBy, error: unknown): void {
  const call = d.s.engineCall;
  if (call.kind === "restart" && call.step === "starting" && call.id === id) {
    restartFailed(d, error);
    return;
  }
  if (call.kind !== "start" || call.id !== id) {
    // Overtaken by a restart, which now decides what is shown.
    d.out.push({ type: "console", text: "Start failed:", error });
    log(d, `Start failed: ${errorText(error)}`, "error");
    return;
  }
  d.s.engineCall = { kind: "none" };
  if (by === "automatic") automaticStartFailed(d, "Start failed:", error);
  else if (by === "status-read") automaticStartFailed(d, "Auto-start failed:", error);
  else {
    d.out.push({ type: "console", text: "Failed to launch the engine:", error });
    log(d, `Start failed: ${errorText(error)}`, "error");
  }
}

// ---- the managed setup ----

/** One setup call at a time: whoever asks while it runs waits for the same answer. */
function joinSetup(d: Draft, join: (setup: SetupCall) => SetupCall): void {
  const running = d.s.setup;
  d.s.setup = join(running ?? { check: false, run: null });
  if (running === null) send(d, commandCall("setup_managed_comfyui"), { to: "setup" });
}

function requestSetupRun(d: Draft, force: boolean, ticket: number | null): void {
  if (isSetupRunning(d.s) || (!force && d.s.engineStatus === "Starting")) {
    d.out.push({ type: "setup-run-ended", ticket, outcome: "skipped" });
    return;
  }
  d.out.push({ type: "setup-marker", active: true });
  log(d, "Starting automated ComfyUI setup...");
  joinSetup(d, (setup) => ({ ...setup, run: { ticket } }));
}

function setupAnswered(d: Draft, root: string): void {
  const setup = d.s.setup ?? { check: false, run: null };
  d.s.setup = null;
  if (d.s.repair === "waiting") d.s.repair = "done";
  if (setup.run) {
    log(d, "Managed ComfyUI setup successful!");
    d.s.comfyuiPath = root;
    d.s.usableRootKnown = true;
    d.out.push({ type: "remember", key: "comfyui_path", value: root });
    d.out.push({ type: "setup-marker", active: false });
    restart(d);
    d.out.push({ type: "setup-run-ended", ticket: setup.run.ticket, outcome: "succeeded" });
  }
  if (setup.check) {
    d.s.comfyuiPath = root;
    d.out.push({ type: "remember", key: "comfyui_path", value: root });
    send(d, commandCall("update_comfyui_path", { path: root }), { to: "managed-check-path" });
  }
}

function setupFailed(d: Draft, error: unknown): void {
  const setup = d.s.setup ?? { check: false, run: null };
  d.s.setup = null;
  // A later Error may repair once more.
  if (d.s.repair === "waiting") d.s.repair = "available";
  log(d, `Setup failed: ${errorText(error)}`, "error");
  if (setup.check) d.out.push({ type: "console", text: "Failed to check managed ComfyUI:", error });
  if (setup.run) {
    d.out.push({ type: "console", text: "Managed setup failed:", error });
    d.out.push({ type: "alert", text: `Setup failed: ${errorText(error)}` });
    d.out.push({ type: "setup-marker", active: false });
    d.out.push({ type: "setup-run-ended", ticket: setup.run.ticket, outcome: "failed" });
  }
}

// ---- events, answers and timers ----

function statusReported(d: Draft, status: EngineStatus): void {
  noteReported(d, status);
  // The stop that opens every start is announced too; while the page's own start or restart shows
  // "Starting", that stop is part of it, not a fall back to "Stopped".
  const stopOfOurStart =
    status === "Stopped" && d.s.engineCall.kind !== "none" && d.s.engineStatus === "Starting";
  if (!stopOfOurStart) showReported(d, status);
  if (isUp(status)) {
    pace(d, { type: "engine-up" });
    d.out.push({ type: "load", what: "models" });
    settleRestart(d);
    return;
  }
  if (!isErrorStatus(status)) return;
  settleRestart(d);
  if (d.s.usableRootKnown || d.s.repair !== "available") return;
  d.s.repair = "waiting";
  log(d, AUTO_REPAIR_NOTICE);
  d.s.usableRootKnown = false;
  d.s.comfyuiPath = "";
  requestSetupRun(d, true, null);
}

function answered(d: Draft, reply: Reply, value: unknown): void {
  switch (reply.to) {
    case "managed-check":
      managedCheckAnswered(d, value === true);
      return;
    case "managed-check-path":
      startIfStopped(d);
      return;
    case "setup":
      setupAnswered(d, String(value));
      return;
    case "launch-read":
      launchRead(d, value as EngineStatus);
      return;
    case "take-over-read": {
      const status = value as EngineStatus;
      noteReported(d, status);
      if (status !== "Ready" || d.s.startedByPage || d.s.question !== "none") return;
      d.s.question = "open";
      d.s.engineStatus = "Checking";
      d.out.push({ type: "ask", text: TAKE_OVER_QUESTION, title: TAKE_OVER_TITLE, kind: "warning" });
      return;
    }
    case "start":
      startAnswered(d, reply.id, reply.by);
      return;
    case "restart-stop": {
      const call = d.s.engineCall;
      if (call.kind !== "restart" || call.step !== "stopping") return;
      d.s.engineCall = { ...call, step: "pausing" };
      d.out.push({ type: "arm", timer: "restart-pause", ms: RESTART_PAUSE_MS });
      return;
    }
    case "db-reset":
      restart(d);
      return;
    case "hardware":
      hardwareRead(d, value as GpuInfo);
      return;
    case "nothing":
      return;
  }
}

function failed(d: Draft, reply: Reply, error: unknown): void {
  switch (reply.to) {
    case "managed-check":
    case "managed-check-path":
      d.out.push({ type: "console", text: "Failed to check managed ComfyUI:", error });
      return;
    case "setup":
      setupFailed(d, error);
      return;
    case "launch-read":
    case "take-over-read":
      d.out.push({ type: "console", text: "Status check failed", error });
      return;
    case "start":
      startFailed(d, reply.id, reply.by, error);
      return;
    case "restart-stop":
      if (d.s.engineCall.kind === "restart") restartFailed(d, error);
      return;
    case "db-reset":
      d.out.push({ type: "console", text: "Failed to reset the engine database:", error });
      return;
    case "hardware":
      d.out.push({ type: "console", text: "Failed to get hardware info:", error });
      return;
    case "nothing":
      d.out.push({ type: "console", text: reply.failure, error });
      return;
  }
}

function timerExpired(d: Draft, timer: TimerName): void {
  switch (timer) {
    case "take-over":
      if (d.s.question !== "open") send(d, commandCall("get_engine_status"), { to: "take-over-read" });
      return;
    case "retry":
      pace(d, { type: "pause-over" });
      retryStart(d);
      return;
    case "restart-pause": {
      const call = d.s.engineCall;
      if (call.kind !== "restart" || call.step !== "pausing") return;
      const id = d.s.nextId++;
      d.s.engineCall = { ...call, step: "starting", id };
      send(d, commandCall("start_comfyui", startArgs(d.s)), { to: "start", id, by: "restart" });
      return;
    }
  }
}
