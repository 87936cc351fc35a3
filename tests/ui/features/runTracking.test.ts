import { describe, expect, it } from "vitest";
import { newRunRefs, trackingRules, type RunRefs } from "../../../ui/src/features/runTracking/rules";
import { createRunTracker } from "../../../ui/src/features/runTracking/tracker";
import { downloadProgressStep } from "../../../ui/src/features/runTracking/downloadProgress";
import type { EngineMessage, FeatureId } from "../../../ui/src/features/types";

function track(feature: FeatureId, refs: Partial<RunRefs> = {}) {
  const run: RunRefs = { ...newRunRefs(), runActive: true, ...refs };
  const seen = {
    logs: [] as Array<[string, string | undefined]>,
    progress: [] as number[],
    status: [] as string[],
    prepared: [] as string[],
    failed: 0,
    retrieved: [] as string[],
  };
  const tracker = createRunTracker(trackingRules[feature], {
    run,
    log: (text, level) => seen.logs.push([text, level]),
    setProgress: (p) => seen.progress.push(p),
    setStatusText: (s) => seen.status.push(s),
    loadingStatusText: () => "LOADING",
    onPreparationDone: (source) => seen.prepared.push(source),
    onRunFailed: () => seen.failed++,
    retrieve: (id) => seen.retrieved.push(id),
  });
  return { run, seen, tracker };
}

const finished = (prompt_id?: string | null): EngineMessage => ({
  type: "executing",
  data: prompt_id === undefined ? { node: null } : { node: null, prompt_id },
});

describe("an executing message with a null node", () => {
  it.each([
    // feature, tracked id, message id, retrieved, line
    ["music", "p1", "p1", ["p1"], "Music generation finished (WS). Fetching audio for prompt p1..."],
    ["music", "p1", "other", ["p1"], "Music generation finished (WS). Fetching audio for prompt p1..."],
    ["music", null, "p9", ["p9"], "Music generation finished (WS). Fetching audio for prompt p9..."],
    ["music", null, undefined, [], null],
    ["voice", "p1", "other", ["p1"], "Voice generation finished (WS). Fetching audio for prompt p1..."],
    ["voice", null, "p9", ["p9"], "Voice generation finished (WS). Fetching audio for prompt p9..."],
    ["video", "p1", "p1", ["p1"], "Video generation finished (WS). Fetching video for prompt p1..."],
    ["video", "p1", undefined, ["p1"], "Video generation finished (WS). Fetching video for prompt p1..."],
    ["video", "p1", "p2", [], null],
    ["video", null, "p1", [], null],
  ] as const)("%s tracking %s, message for %s: retrieves %j", (feature, tracked, messageId, retrieved, line) => {
    const { seen, tracker } = track(feature, { currentPromptId: tracked });
    tracker.onWsMessage(finished(messageId));
    expect(seen.retrieved).toEqual(retrieved);
    expect(seen.logs).toEqual(line ? [[line, undefined]] : []);
  });

  it.each(["music", "voice", "video"] as const)("completes a %s preparation instead of retrieving", (feature) => {
    const { run, seen, tracker } = track(feature, { isPreparing: true, currentPromptId: "prep" });
    tracker.onWsMessage(finished("prep"));
    expect(seen.prepared).toEqual(["ws"]);
    expect(seen.retrieved).toEqual([]);
    expect(run.runActive).toBe(false);
    expect(run.currentPromptId).toBe(feature === "video" ? null : "prep");
    // The log line that follows finds the run over.
    tracker.onLogLine("Prompt executed in 3.2 seconds");
    expect(seen.prepared).toEqual(["ws"]);
  });

  it.each(["music", "voice", "video"] as const)("is ignored by %s while no run is tracked, and with a node", (feature) => {
    const idle = track(feature, { runActive: false, currentPromptId: "p1" });
    idle.tracker.onWsMessage(finished("p1"));
    idle.tracker.onLogLine("Prompt executed in 1 s");
    const busy = track(feature, { currentPromptId: "p1" });
    busy.tracker.onWsMessage({ type: "executing", data: { node: "4", prompt_id: "p1" } });
    expect([...idle.seen.retrieved, ...busy.seen.retrieved, ...idle.seen.progress]).toEqual([]);
  });
});

describe("a video completion reported twice", () => {
  it.each([
    ["WebSocket, then log", (t: ReturnType<typeof track>["tracker"]) => { t.onWsMessage(finished("p1")); t.onLogLine("Prompt executed"); }],
    ["log, then WebSocket", (t: ReturnType<typeof track>["tracker"]) => { t.onLogLine("Prompt executed"); t.onWsMessage(finished("p1")); }],
  ])("%s retrieves once", (_order, report) => {
    const { run, seen, tracker } = track("video", { currentPromptId: "p1" });
    report(tracker);
    expect(seen.retrieved).toEqual(["p1"]);
    expect(run.currentPromptId).toBeNull();
  });
});

describe("progress messages", () => {
  it.each([
    ["music", undefined, []],
    ["voice", "other", [15]],
    ["video", "p1", [15]],
    ["video", undefined, [15]],
    ["video", "other", []],
  ] as const)("%s with a message for %s shows %j", (feature, promptId, shown) => {
    const { seen, tracker } = track(feature, { currentPromptId: "p1" });
    tracker.onWsMessage({ type: "progress", data: { value: 3, max: 20, ...(promptId ? { prompt_id: promptId } : {}) } });
    expect(seen.progress).toEqual(shown);
  });
});

describe("execution errors", () => {
  it.each([
    ["music", { exception_message: "CUDA out of memory" }, "Operation failed: CUDA out of memory"],
    ["voice", { exception_message: "" }, "Operation failed: Unknown error"],
    ["video", { prompt_id: "p1" }, "Operation failed: Unknown error"],
  ] as const)("end a %s run: %j", (feature, data, line) => {
    const { run, seen, tracker } = track(feature, { currentPromptId: "p1", fetching: true });
    tracker.onWsMessage({ type: "execution_error", data });
    expect(seen.logs).toEqual([[line, "error"]]);
    expect(seen.failed).toBe(1);
    expect(run.runActive).toBe(false);
    expect(run.fetching).toBe(feature === "video"); // video has no retrieval flag to clear
    expect(run.currentPromptId).toBe(feature === "video" ? null : "p1");
    expect(seen.retrieved).toEqual([]);
  });

  it("of another prompt leave a video run going", () => {
    const { run, seen, tracker } = track("video", { currentPromptId: "p1" });
    tracker.onWsMessage({ type: "execution_error", data: { prompt_id: "p2", exception_message: "x" } });
    expect(seen.failed).toBe(0);
    expect(run.runActive).toBe(true);
  });
});

describe("engine log lines", () => {
  it.each([
    // feature, line, progress, status texts
    ["music", "  45%|#####     | 9/20", [45], [""]],
    ["voice", "45%|##", [45], [""]],
    ["video", "\t45%|##", [45], []],
    ["music", "  150%|#####", [], []],
    ["voice", "  45% done", [], []],
    ["video", "step 45%|###", [], []],
    ["music", "Loading weights from disk", [], ["LOADING"]],
    ["voice", "Loading pipeline components...", [], ["LOADING"]],
    ["music", "Fetching 12 files:  45%|####", [], ["LOADING"]],
    ["video", "Loading weights from disk", [], []],
    ["voice", "Fetching files... Prompt executed in 2s", [], ["LOADING"]],
  ] as const)("%s: %j moves the progress to %j", (feature, line, progress, status) => {
    const { seen, tracker } = track(feature, { currentPromptId: "p1" });
    tracker.onLogLine(line);
    expect(seen.progress).toEqual(progress);
    expect(seen.status).toEqual(status);
    expect(seen.retrieved).toEqual([]);
  });

  it.each([
    // feature, tracked id, preparing, retrieved, prepared, line
    ["music", "p1", false, ["p1"], [], ["Music generation finished (Log). Fetching audio for prompt p1...", undefined]],
    ["music", null, false, [""], [], ["Music generation finished (Log), but promptId is not set. Trying to retrieve latest output...", "info"]],
    ["voice", null, false, [""], [], ["Voice generation finished (Log), but promptId is not set. Trying to retrieve latest output...", "info"]],
    ["voice", "p1", true, [], ["log"], null],
    ["video", "p1", false, ["p1"], [], ["Video generation finished (Log). Fetching video for prompt p1...", undefined]],
    ["video", null, false, [], [], null],
    ["video", "p1", true, [], ["log"], null],
  ] as const)("%s tracking %s (preparing %s): \"Prompt executed\" retrieves %j", (feature, tracked, preparing, retrieved, prepared, line) => {
    const { seen, tracker } = track(feature, { currentPromptId: tracked, isPreparing: preparing });
    tracker.onLogLine("Prompt executed in 12.5 seconds");
    expect(seen.progress).toEqual([100]);
    expect(seen.retrieved).toEqual(retrieved);
    expect(seen.prepared).toEqual(prepared);
    expect(seen.logs).toEqual(line ? [line] : []);
  });
});

describe("video model download progress", () => {
  it("logs each new multiple of 5 once, across both downloads", () => {
    let last = -1;
    const lines: Array<string | null> = [];
    const shown: number[] = [];
    const events: Array<[number, number]> = [
      [2001, 0], [2001, 3], [2001, 5], [2001, 5.2], [2001, 7], [2001, 9.6], [2001, 100],
      [2002, 0], [2002, 100], [1234, 50],
    ];
    for (const [model_id, percentage] of events) {
      const step = downloadProgressStep(last, { model_id, percentage, total: 10, downloaded: 1 });
      if (!step) continue;
      shown.push(step.percent);
      lines.push(step.line);
      last = step.lastLogged;
    }
    expect(shown).toEqual([0, 3, 5, 5, 7, 10, 100, 0, 100]);
    expect(lines.filter(Boolean)).toEqual([
      "Model download progress (2001): 0%",
      "Model download progress (2001): 5%",
      "Model download progress (2001): 10%",
      "Model download progress (2001): 100%",
      "Model download progress (2002): 0%",
      "Model download progress (2002): 100%",
    ]);
  });
});
