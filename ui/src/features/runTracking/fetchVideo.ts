import { invoke } from "../../lib/bridge";
import { describeError } from "../types";
import type { RetrievalContext } from "./retrieval";
import { fetchOutputFile, findVideoEntry, latestOutput, outputsOf, readHistory } from "./retrieval";

export interface VideoRetrievalContext extends RetrievalContext {
  /** The prompt area's text now: an emptied area skips the disk fall-back. */
  currentPrompt(): string;
  /** "VideoGen_{send time}" of the last generation. */
  runPrefix(): string;
}

/** Retrieves the clip of a finished video run: one history read, then the run's own files on disk. */
export async function fetchVideo(ctx: VideoRetrievalContext, promptId: string): Promise<void> {
  const { log } = ctx;

  const keep = async (dataUrl: string, fetchedLine: string, savedLine: string) => {
    ctx.setResult(dataUrl);
    log(fetchedLine);
    try {
      await invoke("save_to_history", { item: ctx.historyItem(promptId, dataUrl) });
      ctx.onHistorySaved();
      log(savedLine);
    } catch (error) {
      log(`Failed to save video to history: ${describeError(error)}`, "error");
    }
  };

  try {
    let fetched = false;
    try {
      const outputs = outputsOf(await readHistory(promptId), promptId);
      const entry = outputs ? findVideoEntry(outputs) : null;
      if (entry) {
        const dataUrl = await fetchOutputFile(entry);
        fetched = true;
        await keep(dataUrl, "Video fetched successfully!", "Video saved to history!");
      }
    } catch (error) {
      log(`Failed to fetch video via history: ${describeError(error)}`, "info");
    }
    if (fetched) return;

    if (ctx.currentPrompt() === "") {
      log("No active prompt found, skipping disk fetch fallback.", "info");
      return;
    }
    log("No video output in history. Trying disk fallback...");
    let dataUrl: string;
    try {
      dataUrl = await latestOutput(ctx.runPrefix());
    } catch (error) {
      log(`Disk fetch fallback failed: ${describeError(error)}`, "error");
      return;
    }
    await keep(dataUrl, "Video fetched successfully from disk!", "Video saved to history (disk fallback)!");
  } finally {
    ctx.run.runActive = false;
    ctx.finish();
  }
}
