/*
 * The image generation's rules as a pure step function: the run's state and one event in, the
 * next state and the actions to carry out.
 */
import { errorText } from "../lib/errors";
import type { PageEffect } from "../lib/steps";
import type { EngineMessage, HistoryItem, LogLevel } from "../lib/types";
import { firstImage, outputsOf, type OutputFileRef } from "./imageOutputs";
import { baseSize, imageSize, type AspectRatio } from "./imageWorkflow";

export const FETCH_ATTEMPTS = 6;
export const FETCH_SPACING_MS = 2000;
export const QUEUE_EMPTY_GRACE_MS = 2000;

/** Everything the image screen tracks about its generations; changed only by `stepImageRun`. */
export interface ImageRunState {
  /** Counts the generations started, so that an answer or a timer of an earlier one is known as such. */
  run: number;
  generating: boolean;
  /** Only rises within a generation: the engine's two progress sources interleave and restart at 0 %. */
  progress: number;
  /** The latest prompt the engine accepted; kept after its generation ends. */
  currentPromptId: string | null;
  /** The current generation's send_prompt has not answered yet. */
  sending: boolean;
  /** Engine messages that came meanwhile: the engine can finish a prompt before its id reaches us. */
  held: readonly EngineMessage[];
  /** The current prompt is executing; the engine log's percentages name no prompt and count only then. */
  executing: boolean;
  /** Prompts that may start no further result fetch: one has started, or the prompt failed. */
  settled: readonly string[];
  /** The result fetch under way; the attempt is the one read or waited for. */
  fetch: { promptId: string; attempt: number } | null;
  /** The engine's queue reports seen, so that a wait after an empty queue knows whether a later one came. */
  queueReports: number;
  /** The texts and base size of the current generation, for its history item. */
  remembered: { prompt: string; negativePrompt: string; base: number };
}

export const initialImageRun: ImageRunState = {
  run: 0,
  generating: false,
  progress: 0,
  currentPromptId: null,
  sending: false,
  held: [],
  executing: false,
  settled: [],
  fetch: null,
  queueReports: 0,
  remembered: { prompt: "", negativePrompt: "", base: 512 },
};

/** What a Generate press finds on the screen. */
export interface GenerateRequest {
  promptText: string;
  negativePrompt: string;
  aspectRatio: AspectRatio;
  engineReady: boolean;
  usableCount: number;
  /** The checkpoint the list shows; "" when none. */
  checkpoint: string;
}

export type ImageRunEvent =
  | ({ type: "generate" } & GenerateRequest)
  | { type: "sendAnswered"; run: number; promptId: string }
  | { type: "sendFailed"; run: number; error: unknown }
  | { type: "engineMessage"; message: EngineMessage }
  | { type: "logPercent"; percent: number; imageTabShown: boolean }
  /** `report`: the queue report that found the queue empty. */
  | { type: "queueEmptyWaited"; run: number; promptId: string; report: number }
  /** `history`: the engine's answer as it came. */
  | { type: "historyRead"; promptId: string; attempt: number; history: unknown }
  | { type: "imageRead"; promptId: string; attempt: number; dataUrl: string; now: number }
  | { type: "fetchFailed"; promptId: string; attempt: number; error: unknown }
  | { type: "retryWaited"; promptId: string; attempt: number }
  | { type: "cancel" }
  /** The engine status left Running and Ready; the reason says why. */
  | { type: "engineStopped"; reason: string }
  | { type: "interruptSent"; run: number }
  | { type: "interruptFailed"; error: unknown };

export type ImageRunAction =
  | PageEffect
  | { type: "showImage"; dataUrl: string | null }
  | {
      type: "sendPrompt";
      run: number;
      prompt: string;
      negativePrompt: string;
      width: number;
      height: number;
      checkpoint: string;
    }
  | { type: "interrupt"; run: number }
  | { type: "readHistory"; promptId: string; attempt: number }
  | { type: "readImage"; promptId: string; attempt: number; file: OutputFileRef }
  | { type: "saveHistory"; item: HistoryItem }
  | { type: "wait"; ms: number; then: ImageRunEvent };

export interface ImageRunStep {
  state: ImageRunState;
  actions: ImageRunAction[];
}

type Out = ImageRunAction[];

const log = (text: string, level?: LogLevel): ImageRunAction =>
  level ? { type: "log", text, level } : { type: "log", text };

function endGeneration(state: ImageRunState, resetProgress: boolean): ImageRunState {
  return { ...state, generating: false, executing: false, progress: resetProgress ? 0 : state.progress };
}

function raiseProgress(state: ImageRunState, percent: number): ImageRunState {
  if (!state.generating || !Number.isFinite(percent)) return state;
  const clamped = Math.min(100, Math.max(0, percent));
  return clamped > state.progress ? { ...state, progress: clamped } : state;
}

function readAttempt(state: ImageRunState, promptId: string, attempt: number, out: Out): ImageRunState {
  out.push(log(`Fetching history for ID: ${promptId} (Attempt ${attempt + 1})`));
  out.push({ type: "readHistory", promptId, attempt });
  return { ...state, fetch: { promptId, attempt } };
}

function startFetch(state: ImageRunState, promptId: string, out: Out): ImageRunState {
  return readAttempt({ ...state, settled: [...state.settled, promptId] }, promptId, 0, out);
}

function retryLater(promptId: string, attempt: number, out: Out): void {
  out.push({ type: "wait", ms: FETCH_SPACING_MS, then: { type: "retryWaited", promptId, attempt: attempt + 1 } });
}

function giveUp(state: ImageRunState, alerted: string, out: Out): ImageRunState {
  out.push({ type: "alert", text: alerted });
  return endGeneration({ ...state, fetch: null }, true);
}

function fetchFailure(state: ImageRunState, promptId: string, attempt: number, error: unknown, out: Out) {
  out.push({ type: "console", text: "Failed to fetch image:", error });
  if (attempt < FETCH_ATTEMPTS - 1) {
    retryLater(promptId, attempt, out);
    return state;
  }
  return giveUp(state, `Failed to fetch image: ${errorText(error)}`, out);
}

function isFetchStep(state: ImageRunState, promptId: string, attempt: number): boolean {
  return state.fetch !== null && state.fetch.promptId === promptId && state.fetch.attempt === attempt;
}

function generate(state: ImageRunState, request: GenerateRequest, out: Out): ImageRunState {
  const alert = (text: string) => {
    out.push({ type: "alert", text });
    return state;
  };
  if (request.promptText === "") return alert("Prompt is empty");
  if (state.generating) return state;
  if (!request.engineReady) return alert("Engine is not ready");
  if (request.usableCount === 0) return alert("No valid models found. Please download a model.");
  if (request.checkpoint === "") return alert("No model selected");

  const run = state.run + 1;
  const base = baseSize(request.checkpoint);
  const { width, height } = imageSize(request.aspectRatio, base);
  out.push(
    { type: "showImage", dataUrl: null },
    log(`Creating workflow with model: ${request.checkpoint}`),
    log("Sending prompt to ComfyUI through the back end..."),
    {
      type: "sendPrompt",
      run,
      prompt: request.promptText,
      negativePrompt: request.negativePrompt,
      width,
      height,
      checkpoint: request.checkpoint,
    },
  );
  // An earlier generation's fetch would otherwise end this one.
  return {
    ...state,
    run,
    generating: true,
    progress: 0,
    sending: true,
    held: [],
    executing: false,
    fetch: null,
    remembered: { prompt: request.promptText, negativePrompt: request.negativePrompt, base },
  };
}

function sendAnswered(state: ImageRunState, run: number, promptId: string, out: Out): ImageRunState {
  if (run !== state.run || !state.sending) {
    // Cancelled while it was on its way and replaced by a newer generation since.
    out.push(log(`Prompt ${promptId} was accepted after its generation was cancelled; not following it.`));
    return state;
  }
  out.push(log(`Prompt accepted! ID: ${promptId}. Waiting for engine...`));
  let next: ImageRunState = { ...state, currentPromptId: promptId, sending: false, held: [] };
  for (const message of state.held) next = engineMessage(next, message, out);
  return next;
}

function sendFailed(state: ImageRunState, run: number, error: unknown, out: Out): ImageRunState {
  if (run !== state.run) {
    out.push({ type: "console", text: "Generation failed:", error });
    return state;
  }
  const message = errorText(error);
  out.push(log(`Error during prompt submission: ${message}`), { type: "console", text: "Generation failed:", error });
  const next = { ...state, sending: false, held: [] };
  // Cancelled meanwhile: nothing reached the queue, and the user is not waiting for it.
  if (!state.generating) return next;
  out.push({ type: "alert", text: `Generation failed: ${message}` });
  return endGeneration(next, false);
}

/** Nothing of the generation can still come: it ends now, and its prompt fetches nothing later. */
function engineStopped(state: ImageRunState, reason: string, out: Out): ImageRunState {
  if (!state.generating) return state;
  const text = `Generation failed: ${reason}`;
  out.push(log(text, "error"), { type: "alert", text });
  const current = state.currentPromptId;
  const settled = current === null || state.settled.includes(current) ? state.settled : [...state.settled, current];
  return endGeneration({ ...state, sending: false, held: [], fetch: null, settled }, true);
}

function queueRemaining(data: Record<string, unknown>): unknown {
  const status = data.status as { exec_info?: { queue_remaining?: unknown } } | null | undefined;
  return status?.exec_info?.queue_remaining;
}

function engineMessage(state: ImageRunState, message: EngineMessage, out: Out): ImageRunState {
  if (state.sending) return { ...state, held: [...state.held, message] };
  const data = message.data ?? {};
  const current = state.currentPromptId;
  if (message.type === "status") {
    const report = state.queueReports + 1;
    if (queueRemaining(data) === 0 && state.generating && current !== null) {
      // Engines that keep a run's messages from us only tell that their queue ran empty.
      const then: ImageRunEvent = { type: "queueEmptyWaited", run: state.run, promptId: current, report };
      out.push({ type: "wait", ms: QUEUE_EMPTY_GRACE_MS, then });
    }
    return { ...state, queueReports: report };
  }
  if (current === null) return state;
  const ours = data.prompt_id === current;
  switch (message.type) {
    case "executing":
      if (data.node === null) {
        if (!ours) return state;
        const next = { ...state, executing: false };
        if (next.settled.includes(current)) return next;
        out.push(log("Execution finished successfully. Fetching result..."));
        return startFetch(next, current, out);
      }
      if (data.node !== undefined) out.push(log(`Executing node ${data.node}`, "engine"));
      return ours ? { ...state, executing: true } : state;
    case "progress":
      if (!ours) return state;
      return raiseProgress({ ...state, executing: true }, Math.round((Number(data.value) / Number(data.max)) * 100));
    case "execution_error": {
      if (!ours) return state;
      const text = typeof data.exception_message === "string" ? data.exception_message : "";
      const shown = text === "" ? "Unknown execution error" : text;
      out.push(log(shown, "error"), { type: "alert", text: `Execution Error: ${shown}` });
      // Its final "executing" follows; there is nothing to fetch for a failed prompt.
      const fetch = state.fetch?.promptId === current ? null : state.fetch;
      const settled = state.settled.includes(current) ? state.settled : [...state.settled, current];
      return endGeneration({ ...state, fetch, settled }, false);
    }
    case "execution_start":
    case "execution_cached":
    case "progress_state":
    case "executed":
      return ours ? { ...state, executing: true } : state;
    case "execution_success":
    case "execution_interrupted":
      return ours ? { ...state, executing: false } : state;
    default:
      return state;
  }
}

function historyRead(state: ImageRunState, promptId: string, attempt: number, history: unknown, out: Out) {
  if (!isFetchStep(state, promptId, attempt)) return state;
  const last = attempt >= FETCH_ATTEMPTS - 1;
  const outputs = outputsOf(history, promptId);
  if (!outputs) {
    if (last) return fetchFailure(state, promptId, attempt, "No history found for this prompt ID", out);
    out.push(log("History not found yet, retrying in 2s..."));
    retryLater(promptId, attempt, out);
    return state;
  }
  const file = firstImage(outputs);
  if (!file) {
    if (last) return giveUp(state, "No image output found in ComfyUI history.", out);
    out.push(log("Outputs found but no images yet, retrying in 2s..."));
    retryLater(promptId, attempt, out);
    return state;
  }
  out.push({ type: "readImage", promptId, attempt, file });
  return state;
}

function imageRead(state: ImageRunState, promptId: string, attempt: number, dataUrl: string, now: number, out: Out) {
  if (!isFetchStep(state, promptId, attempt)) return state;
  const { prompt, negativePrompt, base } = state.remembered;
  out.push({ type: "showImage", dataUrl }, log("Image found and proxied!"), {
    type: "saveHistory",
    item: {
      id: promptId,
      prompt,
      negative_prompt: negativePrompt,
      timestamp: now,
      image_url: dataUrl,
      width: base,
      height: base,
    },
  });
  return endGeneration({ ...state, fetch: null }, true);
}

function reduce(state: ImageRunState, event: ImageRunEvent, out: Out): ImageRunState {
  switch (event.type) {
    case "generate":
      return generate(state, event, out);
    case "sendAnswered":
      return sendAnswered(state, event.run, event.promptId, out);
    case "sendFailed":
      return sendFailed(state, event.run, event.error, out);
    case "engineMessage":
      return engineMessage(state, event.message, out);
    case "logPercent":
      return event.imageTabShown && state.executing ? raiseProgress(state, event.percent) : state;
    case "queueEmptyWaited": {
      const { run, promptId, report } = event;
      if (run !== state.run || promptId !== state.currentPromptId || !state.generating) return state;
      // A later report decides: the queue was busy again (a report held from before the prompt
      // was queued is replayed ahead of the one that counts it), or empty with a wait of its own.
      if (report !== state.queueReports) return state;
      if (state.settled.includes(promptId)) return state;
      out.push(log("Queue is empty. Checking for results..."));
      return startFetch(state, promptId, out);
    }
    case "historyRead":
      return historyRead(state, event.promptId, event.attempt, event.history, out);
    case "imageRead":
      return imageRead(state, event.promptId, event.attempt, event.dataUrl, event.now, out);
    case "fetchFailed":
      if (!isFetchStep(state, event.promptId, event.attempt)) return state;
      return fetchFailure(state, event.promptId, event.attempt, event.error, out);
    case "retryWaited":
      if (!isFetchStep(state, event.promptId, event.attempt - 1)) return state;
      return readAttempt(state, event.promptId, event.attempt, out);
    case "cancel":
      if (!state.generating) return state;
      out.push(log("Sending interrupt signal..."), { type: "interrupt", run: state.run });
      return state;
    case "engineStopped":
      return engineStopped(state, event.reason, out);
    case "interruptSent":
      out.push(log("Interrupt signal sent to engine."));
      return event.run === state.run ? endGeneration(state, false) : state;
    case "interruptFailed":
      out.push({ type: "console", text: "Failed to interrupt:", error: event.error });
      return state;
  }
}

/** The image run's rules: the state after one event, and what the page must do about it. */
export function stepImageRun(state: ImageRunState, event: ImageRunEvent): ImageRunStep {
  const actions: Out = [];
  return { state: reduce(state, event, actions), actions };
}
