/* The retrieval of a video after its run: one history read, then the disk. */
import { findVideoEntry, outputsOf } from "./historyEntry";
import { log, type RunAction, type RunEvent } from "./runTypes";

type Awaiting = "history" | "file" | "promptArea" | "disk" | "save";

/** The retrieval of a finished video run: one history read, then the run's own files on disk. */
export interface VideoRetrieval {
  kind: "video";
  promptId: string;
  prefix: string;
  awaiting: Awaiting;
  /** The line written once the history item is stored. */
  savedLine: string;
}

export interface VideoStep {
  retrieval: VideoRetrieval | null;
  actions: RunAction[];
}

export function startVideoRetrieval(promptId: string, prefix: string): VideoStep {
  return {
    retrieval: { kind: "video", promptId, prefix, awaiting: "history", savedLine: "" },
    actions: [{ type: "readHistory", tag: "attempt", promptId }],
  };
}

function at(r: VideoRetrieval, awaiting: Awaiting, out: RunAction[], savedLine = r.savedLine): VideoStep {
  return { retrieval: { ...r, awaiting, savedLine }, actions: out };
}

function end(out: RunAction[]): VideoStep {
  out.push({ type: "finished" });
  return { retrieval: null, actions: out };
}

function noVideo(r: VideoRetrieval, out: RunAction[]): VideoStep {
  // Whether the prompt area is empty is read at this moment, not at the send.
  out.push({ type: "readPromptArea" });
  return at(r, "promptArea", out);
}

function keep(r: VideoRetrieval, dataUrl: string, fetchedLine: string, savedLine: string, out: RunAction[]): VideoStep {
  out.push({ type: "showResult", dataUrl }, log(fetchedLine), { type: "saveHistory", promptId: r.promptId, dataUrl });
  return at(r, "save", out, savedLine);
}

export function stepVideoRetrieval(r: VideoRetrieval, event: RunEvent): VideoStep {
  const out: RunAction[] = [];
  const unchanged: VideoStep = { retrieval: r, actions: [] };
  switch (r.awaiting) {
    case "history": {
      if (event.type === "historyFailed" && event.tag === "attempt") {
        out.push(log(`Failed to fetch video via history: ${event.error}`, "info"));
        return noVideo(r, out);
      }
      if (event.type !== "history" || event.tag !== "attempt") return unchanged;
      const outputs = outputsOf(event.answer, r.promptId);
      const entry = outputs ? findVideoEntry(outputs) : null;
      if (!entry) return noVideo(r, out);
      out.push({ type: "fetchOutput", file: entry });
      return at(r, "file", out);
    }
    case "file":
      if (event.type === "file") return keep(r, event.dataUrl, "Video fetched successfully!", "Video saved to history!", out);
      if (event.type === "fileFailed") {
        out.push(log(`Failed to fetch video via history: ${event.error}`, "info"));
        return noVideo(r, out);
      }
      return unchanged;
    case "promptArea":
      if (event.type !== "promptArea") return unchanged;
      if (event.text === "") {
        out.push(log("No active prompt found, skipping disk fetch fallback.", "info"));
        return end(out);
      }
      out.push(log("No video output in history. Trying disk fallback..."), { type: "diskFallback", prefix: r.prefix });
      return at(r, "disk", out);
    case "disk":
      if (event.type === "disk")
        return keep(r, event.dataUrl, "Video fetched successfully from disk!", "Video saved to history (disk fallback)!", out);
      if (event.type === "diskFailed") {
        out.push(log(`Disk fetch fallback failed: ${event.error}`, "error"));
        return end(out);
      }
      return unchanged;
    case "save":
      if (event.type === "saved") {
        out.push({ type: "historySaved" }, log(r.savedLine));
        return end(out);
      }
      if (event.type === "saveFailed") {
        out.push(log(`Failed to save video to history: ${event.error}`, "error"));
        return end(out);
      }
      return unchanged;
  }
}
