import { vi } from "vitest";
import { driveRun, type RunDriver, type RunPorts } from "../../../ui/src/runs/runDriver";
import type { StatusKind } from "../../../ui/src/runs/runTypes";
import type { FeatureId } from "../../../ui/src/featureScreen/types";

export const RUN_PREFIX: Record<FeatureId, string> = {
  music: "MusicGen_1700000000000",
  voice: "VoiceGen_1700000000000",
  video: "VideoGen_1700000000000",
};

/** A screen as a run sees it: what it was told, in order. */
export function recordingScreen(feature: FeatureId, promptArea = "a prompt") {
  const seen = {
    logs: [] as Array<[string, string | undefined]>,
    results: [] as string[],
    statuses: [] as StatusKind[],
    finished: 0,
    saved: 0,
  };
  const ports: RunPorts = {
    log: (text, level) => seen.logs.push([text, level]),
    progress: vi.fn(),
    status: (status) => seen.statuses.push(status),
    showResult: (url) => seen.results.push(url),
    historyItem: (id, url) => ({
      id: feature === "video" ? "video_1" : id,
      prompt: promptArea,
      negative_prompt: "",
      timestamp: 1,
      image_url: "",
      width: feature === "video" ? 512 : 0,
      height: feature === "video" ? 512 : 0,
      ...(feature === "video" ? { video_url: url } : { audio_url: url }),
      item_type: feature,
    }),
    historySaved: () => seen.saved++,
    prepared: vi.fn(),
    ended: vi.fn(),
    finished: () => seen.finished++,
    openNotice: vi.fn(),
    promptArea: () => promptArea,
  };
  return { seen, ports, texts: () => seen.logs.map(([t]) => t) };
}

/**
 * A generation whose end has just been reported: by the WebSocket for its prompt id, or, with
 * no prompt id from the engine, by the completion line.
 */
export function finishedRun(feature: FeatureId, promptId: string, ports: RunPorts): RunDriver {
  const run = driveRun({ feature, kind: "generation", runPrefix: RUN_PREFIX[feature] }, ports);
  run.dispatch({ type: "sent", promptId: promptId || null });
  if (promptId) run.dispatch({ type: "ws", message: { type: "executing", data: { node: null, prompt_id: promptId } } });
  else run.dispatch({ type: "log", line: "Prompt executed in 1.00 seconds" });
  return run;
}

/** Lets the retrieval run to its end, passing every 2-second wait; answers the waits it took. */
export async function runToEnd(seen: { finished: number }): Promise<number> {
  let waited = 0;
  for (let turn = 0; turn < 20; turn++) {
    await vi.advanceTimersByTimeAsync(0);
    if (seen.finished > 0) return waited;
    await vi.advanceTimersByTimeAsync(2000);
    waited++;
  }
  throw new Error("the retrieval did not end");
}
