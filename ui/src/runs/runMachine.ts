/*
 * The run of a music, voice or video screen as a pure step function: the run's state and one
 * event in, the next state and the actions out.
 */
import type { EngineMessage } from "../lib/types";
import { startAudioRetrieval, stepAudioRetrieval, type AudioRetrieval } from "./audioRetrieval";
import { historyVerdict } from "./historyEntry";
import {
  SAFETY_CHECK_DELAY_MS,
  isCompletionLine,
  isLoadingLine,
  isMissingNodeFailure,
  progressFromLine,
  trackingRules,
} from "./rules";
import { log, type CompletionSource, type RunAction, type RunEvent, type RunInit } from "./runTypes";
import { startVideoRetrieval, stepVideoRetrieval, type VideoRetrieval } from "./videoRetrieval";

/**
 * sending: the graph is on its way; running: the prompt id is known (or the engine gave none);
 * retrieving: the run is over and its result is being fetched, once; over: nothing more happens.
 */
export type RunPhase = "sending" | "running" | "retrieving" | "over";

export interface RunState {
  init: RunInit;
  phase: RunPhase;
  promptId: string | null;
  /** Completion reports and errors that came before the send's answer, for the prompt id to judge. */
  early: RunEvent[];
  /** The completion check of a log line: none, one read out, or one read out with another line since. */
  check: "idle" | "reading" | "again";
  retrieval: AudioRetrieval | VideoRetrieval | null;
}

export interface RunStep {
  state: RunState;
  actions: RunAction[];
}

export function startRun(init: RunInit): RunState {
  return { init, phase: "sending", promptId: null, early: [], check: "idle", retrieval: null };
}

const stay = (state: RunState): RunStep => ({ state, actions: [] });

/** The run after one event, and what it asks for. */
export function stepRun(state: RunState, event: RunEvent): RunStep {
  switch (state.phase) {
    case "over":
      return stay(state);
    case "retrieving":
      return stepRetrieval(state, event);
    case "sending":
      return stepSending(state, event);
    case "running":
      return stepRunning(state, event);
  }
}

function stepSending(state: RunState, event: RunEvent): RunStep {
  switch (event.type) {
    case "sent":
      return onSent(state, event.promptId);
    case "sendFailed":
      return over(state, sendFailure(state, event.error));
    case "engineStopped":
      return over(state, engineStopped(state, event.reason));
    case "detached":
      return over(state, []);
    case "ws": {
      const data = event.message.data ?? {};
      if (event.message.type === "progress") return wsProgress(state, event.message);
      const report = event.message.type === "execution_error" || (event.message.type === "executing" && data.node == null);
      return report ? stay({ ...state, early: [...state.early, event] }) : stay(state);
    }
    case "log": {
      const step = lineEffects(state, event.line);
      if (step.done || !isCompletionLine(event.line)) return { state, actions: step.actions };
      return { state: { ...state, early: [...state.early, event] }, actions: step.actions };
    }
    default:
      return stay(state);
  }
}

function onSent(state: RunState, promptId: string | null): RunStep {
  const { init } = state;
  const actions: RunAction[] = [];
  if (init.kind === "generation" && promptId && trackingRules[init.feature].safetyCheck)
    actions.push({ type: "scheduleSafetyCheck", ms: SAFETY_CHECK_DELAY_MS });
  let current: RunState = { ...state, phase: "running", promptId, early: [] };
  for (const early of state.early) {
    // A line's progress was shown when it came; only its report waits for the prompt id.
    const step = early.type === "log" && current.phase === "running" ? onCompletionLine(current) : stepRun(current, early);
    current = step.state;
    actions.push(...step.actions);
  }
  return { state: current, actions };
}

function stepRunning(state: RunState, event: RunEvent): RunStep {
  switch (event.type) {
    case "ws":
      return onMessage(state, event.message);
    case "log":
      return onLine(state, event.line);
    case "history":
      if (event.tag === "check") return onCheck(state, historyVerdict(event.answer, state.promptId ?? ""));
      if (event.tag === "safety") return onSafety(state, historyVerdict(event.answer, state.promptId ?? ""));
      return stay(state);
    case "historyFailed":
      // An unanswered check proves nothing: the run keeps waiting.
      return event.tag === "check" ? onCheck(state, { state: "pending" }) : stay(state);
    case "safetyDue":
      return state.promptId
        ? { state, actions: [{ type: "readHistory", tag: "safety", promptId: state.promptId }] }
        : stay(state);
    case "engineStopped":
      return over(state, engineStopped(state, event.reason));
    case "detached":
      return over(state, []);
    default:
      return stay(state);
  }
}

/** A message carrying another prompt id belongs to another run, whoever sent it. */
function aboutAnotherPrompt(state: RunState, message: EngineMessage): boolean {
  const id = message.data?.prompt_id;
  return id != null && id !== state.promptId;
}

function onMessage(state: RunState, message: EngineMessage): RunStep {
  if (aboutAnotherPrompt(state, message)) return stay(state);
  const data = message.data ?? {};
  switch (message.type) {
    case "executing":
      return data.node == null ? completed(state, "ws") : stay(state);
    case "progress":
      return wsProgress(state, message);
    case "execution_error":
      return executionFailed(state, data.exception_message || "Unknown error");
    default:
      return stay(state);
  }
}

function wsProgress(state: RunState, message: EngineMessage): RunStep {
  const data = message.data ?? {};
  if (!trackingRules[state.init.feature].wsProgress || aboutAnotherPrompt(state, message)) return stay(state);
  if (typeof data.value !== "number" || typeof data.max !== "number" || data.max <= 0) return stay(state);
  return { state, actions: [{ type: "progress", percent: Math.round((data.value / data.max) * 100) }] };
}

/** Loading status and progress of a log line; `done` when the line was a loading line and nothing more. */
function lineEffects(state: RunState, line: string): { actions: RunAction[]; done: boolean } {
  const loading = trackingRules[state.init.feature].loadingStatus;
  if (loading && isLoadingLine(line)) return { actions: [{ type: "status", status: "loading" }], done: true };
  const percent = progressFromLine(line);
  if (percent === null) return { actions: [], done: false };
  const actions: RunAction[] = [{ type: "progress", percent }];
  if (loading) actions.push({ type: "status", status: "none" });
  return { actions, done: false };
}

function onLine(state: RunState, line: string): RunStep {
  const effects = lineEffects(state, line);
  if (effects.done || !isCompletionLine(line)) return { state, actions: effects.actions };
  const step = onCompletionLine(state);
  return { state: step.state, actions: [...effects.actions, ...step.actions] };
}

/**
 * The line names no prompt: it counts once the history shows ours finished. Without a prompt id
 * there is nothing to ask, and the line is taken at its word.
 */
function onCompletionLine(state: RunState): RunStep {
  if (!state.promptId) {
    const { init } = state;
    if (init.kind === "preparation") return completed(state, "log");
    if (trackingRules[init.feature].retrieval === "video") return stay(state);
    const label = trackingRules[init.feature].label;
    const actions: RunAction[] = [
      { type: "progress", percent: 100 },
      log(`${label} generation finished (Log), but promptId is not set. Trying to retrieve latest output...`, "info"),
    ];
    const step = retrieve(state, "");
    return { state: step.state, actions: [...actions, ...step.actions] };
  }
  if (state.check !== "idle") return stay({ ...state, check: "again" });
  return { state: { ...state, check: "reading" }, actions: [checkRead(state.promptId)] };
}

const checkRead = (promptId: string): RunAction => ({ type: "readHistory", tag: "check", promptId });

function onCheck(state: RunState, verdict: ReturnType<typeof historyVerdict>): RunStep {
  if (verdict.state === "finished") return completed({ ...state, check: "idle" }, "log");
  if (verdict.state === "failed") return executionFailed(state, verdict.text);
  // Another line came while the read was out: it may be ours, so ask again.
  if (state.check === "again" && state.promptId)
    return { state: { ...state, check: "reading" }, actions: [checkRead(state.promptId)] };
  return stay({ ...state, check: "idle" });
}

function onSafety(state: RunState, verdict: ReturnType<typeof historyVerdict>): RunStep {
  if (verdict.state === "failed") return executionFailed(state, verdict.text);
  if (verdict.state !== "finished" || !state.promptId) return stay(state);
  const step = retrieve(state, state.promptId);
  return { state: step.state, actions: [log("Found finished voice generation in history during safety check."), ...step.actions] };
}

function completed(state: RunState, source: CompletionSource): RunStep {
  const { init, promptId } = state;
  const rules = trackingRules[init.feature];
  const actions: RunAction[] = source === "log" ? [{ type: "progress", percent: 100 }] : [];
  if (init.kind === "preparation") {
    actions.push(
      log(`${rules.label} models prepared successfully!${source === "log" ? " (Triggered by engine log)" : ""}`),
      { type: "prepared", source },
    );
    return over(state, actions);
  }
  if (!promptId) return { state, actions };
  const noun = rules.retrieval === "audio" ? "audio" : "video";
  actions.push(log(`${rules.label} generation finished (${source === "ws" ? "WS" : "Log"}). Fetching ${noun} for prompt ${promptId}...`));
  const step = retrieve(state, promptId);
  return { state: step.state, actions: [...actions, ...step.actions] };
}

/** The one retrieval of this run. */
function retrieve(state: RunState, promptId: string): RunStep {
  const { feature, runPrefix } = state.init;
  const step =
    feature === "video" ? startVideoRetrieval(promptId, runPrefix) : startAudioRetrieval(feature, promptId, runPrefix);
  return { state: { ...state, phase: "retrieving", retrieval: step.retrieval }, actions: step.actions };
}

function stepRetrieval(state: RunState, event: RunEvent): RunStep {
  const r = state.retrieval;
  if (!r) return over(state, []);
  const step = r.kind === "audio" ? stepAudioRetrieval(r, event) : stepVideoRetrieval(r, event);
  if (!step.retrieval) return over({ ...state, retrieval: null }, step.actions);
  return { state: { ...state, retrieval: step.retrieval }, actions: step.actions };
}

function executionFailed(state: RunState, text: string): RunStep {
  return over(state, [log(`Operation failed: ${text}`, "error"), { type: "ended" }]);
}

function sendFailure(state: RunState, error: string): RunAction[] {
  const { init } = state;
  const rules = trackingRules[init.feature];
  const preparation = init.kind === "preparation";
  const actions: RunAction[] = [
    log(preparation ? `Preparation failed: ${error}` : `${rules.label} generation failed: ${error}`, "error"),
    { type: "ended" },
  ];
  if ((!preparation || rules.preparationOpensNotice) && isMissingNodeFailure(error)) actions.push({ type: "openNotice" });
  return actions;
}

/** Said where the user looks: the screen itself goes with the engine. */
function engineStopped(state: RunState, reason: string): RunAction[] {
  const { init } = state;
  const text =
    init.kind === "preparation" ? `Preparation failed: ${reason}` : `${trackingRules[init.feature].label} generation failed: ${reason}`;
  return [log(text, "error"), { type: "alert", text }, { type: "ended" }];
}

function over(state: RunState, actions: RunAction[]): RunStep {
  return { state: { ...state, phase: "over", check: "idle" }, actions };
}
