import { invoke } from "../../lib/bridge";
import { describeError } from "../types";
import type { RetrievalContext } from "./retrieval";
import { trackingRules } from "./rules";
import {
  ATTEMPT_SPACING_MS,
  AUDIO_ATTEMPTS,
  fetchOutputFile,
  findAudioEntry,
  latestOutput,
  outputsOf,
  readHistory,
  sleep,
} from "./retrieval";

export interface AudioRetrievalContext extends RetrievalContext {
  feature: "music" | "voice";
  /** `app.fetching_audio` or `app.fetching_voice` in the current language. */
  fetchingText: string;
}

/** An attempt's outcome: done, or try again while attempts are left. */
type Attempt = "done" | "retry" | "exhausted";

/**
 * Retrieves the clip of a finished music or voice run: the engine's history first, then the
 * newest output file on disk, up to five attempts two seconds apart. Runs once at a time.
 */
export async function fetchAudio(ctx: AudioRetrievalContext, promptId: string): Promise<void> {
  const { run, log } = ctx;
  if (run.fetching) return;
  run.fetching = true;
  ctx.setStatusText(ctx.fetchingText);
  const music = ctx.feature === "music";
  const prefix = trackingRules[ctx.feature].diskPrefix ?? "";

  const keep = async (id: string, dataUrl: string, line: string) => {
    ctx.setResult(dataUrl);
    log(line);
    try {
      await invoke("save_to_history", { item: ctx.historyItem(id, dataUrl) });
      ctx.onHistorySaved();
    } catch (error) {
      console.error(music ? "Failed to save music history:" : "Failed to save voice history:", error);
    }
  };

  // Voice's last resort once the history gave up.
  const voiceDiskFallback = async (failure: string) => {
    log(`History API failed: ${failure}. Trying disk fallback...`, "info");
    try {
      await keep(promptId, await latestOutput(prefix), "Voice fetched from disk (fallback)!");
    } catch (error) {
      log(`Failed to fetch audio: ${failure} (Disk fallback also failed: ${describeError(error)})`, "error");
    }
  };

  const attempt = async (last: boolean): Promise<Attempt> => {
    let found: ReturnType<typeof findAudioEntry> = null;
    if (promptId || !music) {
      const outputs = outputsOf(await readHistory(promptId), promptId);
      if (!outputs) {
        if (!last) return "retry";
        if (music) throw new Error("No output history found in ComfyUI for this prompt.");
        log("No history entry found after retries. Trying disk fallback...");
        let dataUrl: string;
        try {
          dataUrl = await latestOutput(prefix);
        } catch (error) {
          throw new Error(`No output history found and disk fallback failed: ${describeError(error)}`);
        }
        await keep(promptId, dataUrl, "Voice fetched from disk (fallback)!");
        return "done";
      }
      if (music) {
        log(`[fetchAudio] ComfyUI outputs keys: ${JSON.stringify(Object.keys(outputs))}`);
        log(`[fetchAudio] outputs detail: ${JSON.stringify(outputs).slice(0, 300)}`);
      }
      found = findAudioEntry(outputs);
      if (found && music) log(`[fetchAudio] Found audio in node ${found.node}.${found.key}: ${found.file.filename}`);
    }

    if (found) {
      await keep(promptId, await fetchOutputFile(found.file), music ? "Music fetched successfully!" : "Voice fetched successfully!");
      return "done";
    }

    log(music ? "[fetchAudio] No output in history API. Trying disk fallback..." : "Trying disk fallback for voice...");
    let dataUrl: string;
    try {
      dataUrl = await latestOutput(prefix);
    } catch (error) {
      log(`${music ? "Disk fetch fallback failed" : "Disk fetch failed"}: ${describeError(error)}`, "info");
      return last ? "exhausted" : "retry";
    }
    await keep(promptId, dataUrl, music ? "Music fetched successfully from disk!" : "Voice fetched from disk!");
    return "done";
  };

  try {
    if (!music && !promptId) {
      log("No promptId provided. Trying disk fallback immediately...", "info");
      try {
        await keep("", await latestOutput(prefix), "Voice fetched from disk!");
      } catch (error) {
        log(`Failed to fetch audio: No promptId and disk fallback failed: ${describeError(error)}`, "error");
      }
      return;
    }

    for (let n = 1; n <= AUDIO_ATTEMPTS; n++) {
      const last = n === AUDIO_ATTEMPTS;
      let outcome: Attempt;
      try {
        outcome = await attempt(last);
      } catch (error) {
        if (!last) {
          await sleep(ATTEMPT_SPACING_MS);
          continue;
        }
        const failure = describeError(error);
        if (music) log(`Failed to fetch audio: ${failure}`, "error");
        else await voiceDiskFallback(failure);
        return;
      }
      if (outcome === "done") return;
      if (outcome === "exhausted") {
        if (music) log("No audio output found in history or on disk.", "error");
        return;
      }
      await sleep(ATTEMPT_SPACING_MS);
    }
  } finally {
    run.runActive = false;
    run.fetching = false;
    ctx.finish();
  }
}
