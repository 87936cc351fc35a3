import type { AddLog, EngineMessage } from "../types";
import type { RunRefs, TrackingRules } from "./rules";
import { isCompletionLine, isLoadingLine, progressFromLine } from "./rules";

export type CompletionSource = "ws" | "log";

/** What the tracker needs from its screen. */
export interface TrackerContext {
  run: RunRefs;
  log: AddLog;
  setProgress(percent: number): void;
  setStatusText(text: string): void;
  /** The loading status in the current language. */
  loadingStatusText(): string;
  /** A preparation run finished; `run.runActive` is already clear. */
  onPreparationDone(source: CompletionSource): void;
  /** The run ended with an execution error; `run.runActive` is already clear. */
  onRunFailed(): void;
  /** Starts the feature's retrieval; music and voice may pass an empty id. */
  retrieve(promptId: string): void;
}

export interface RunTracker {
  onWsMessage(message: EngineMessage): void;
  onLogLine(line: string): void;
}

export function createRunTracker(rules: TrackingRules, ctx: TrackerContext): RunTracker {
  const { run } = ctx;
  const noun = rules.retrieval === "audio" ? "audio" : "video";

  const aboutAnotherPrompt = (promptId: string | null | undefined) =>
    rules.ownPromptOnly && promptId != null && promptId !== run.currentPromptId;

  const completePreparation = (source: CompletionSource) => {
    run.runActive = false;
    if (rules.retrieval === "video") run.currentPromptId = null;
    ctx.onPreparationDone(source);
  };

  const startRetrieval = (promptId: string, source: CompletionSource) => {
    const via = source === "ws" ? "WS" : "Log";
    ctx.log(`${rules.label} generation finished (${via}). Fetching ${noun} for prompt ${promptId}...`);
    // Video: the first report clears the id, so a second report of the same run finds none.
    if (rules.retrieval === "video") run.currentPromptId = null;
    ctx.retrieve(promptId);
  };

  const onFinished = (messagePromptId: string | null | undefined) => {
    if (run.isPreparing) return completePreparation("ws");
    const promptId = rules.retrieval === "audio" ? run.currentPromptId || messagePromptId : run.currentPromptId;
    if (promptId) startRetrieval(promptId, "ws");
  };

  const onExecutionError = (text: string) => {
    ctx.log(`Operation failed: ${text}`, "error");
    run.runActive = false;
    if (rules.retrieval === "audio") run.fetching = false;
    else run.currentPromptId = null;
    ctx.onRunFailed();
  };

  return {
    onWsMessage(message) {
      if (!run.runActive) return;
      const data = message.data ?? {};
      if (aboutAnotherPrompt(data.prompt_id)) return;
      switch (message.type) {
        case "executing":
          if (data.node == null) onFinished(data.prompt_id);
          break;
        case "progress":
          if (rules.wsProgress && typeof data.value === "number" && typeof data.max === "number" && data.max > 0)
            ctx.setProgress(Math.round((data.value / data.max) * 100));
          break;
        case "execution_error":
          onExecutionError(data.exception_message || "Unknown error");
          break;
      }
    },

    onLogLine(line) {
      if (!run.runActive) return;
      if (rules.loadingStatus && isLoadingLine(line)) {
        ctx.setStatusText(ctx.loadingStatusText());
        return;
      }
      const percent = progressFromLine(line);
      if (percent !== null) {
        ctx.setProgress(percent);
        if (rules.loadingStatus) ctx.setStatusText("");
      }
      if (!isCompletionLine(line)) return;
      ctx.setProgress(100);
      if (rules.retrieval === "video") {
        const promptId = run.currentPromptId;
        if (!promptId) return;
        if (run.isPreparing) completePreparation("log");
        else startRetrieval(promptId, "log");
        return;
      }
      if (run.isPreparing) completePreparation("log");
      else if (run.currentPromptId) startRetrieval(run.currentPromptId, "log");
      else {
        ctx.log(
          `${rules.label} generation finished (Log), but promptId is not set. Trying to retrieve latest output...`,
          "info",
        );
        ctx.retrieve("");
      }
    },
  };
}
