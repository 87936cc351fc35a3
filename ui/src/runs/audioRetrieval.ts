/* The retrieval of a music or voice clip after its run: spaced history reads, then the disk. */
import { findAudioEntry, outputsOf } from "./historyEntry";
import { ATTEMPT_SPACING_MS, AUDIO_ATTEMPTS } from "./rules";
import { log, type RunAction, type RunEvent } from "./runTypes";

type Awaiting =
  | "history"
  | "file"
  | "disk"
  /** Voice: the disk after five attempts without a history entry. */
  | "lastDisk"
  /** Voice: the disk after five failed attempts. */
  | "failureDisk"
  /** Voice without a prompt id. */
  | "immediateDisk"
  | "wait"
  | "save";

/** The retrieval of a finished music or voice run: up to five attempts, 2 s apart. */
export interface AudioRetrieval {
  kind: "audio";
  feature: "music" | "voice";
  promptId: string;
  prefix: string;
  attempt: number;
  awaiting: Awaiting;
  /** The failure that the voice's last disk look-up reports along with its own. */
  failure: string;
}

/** The retrieval after one event; null once it has ended (its last action is "finished"). */
export interface AudioStep {
  retrieval: AudioRetrieval | null;
  actions: RunAction[];
}

export function startAudioRetrieval(feature: "music" | "voice", promptId: string, prefix: string): AudioStep {
  const r: AudioRetrieval = { kind: "audio", feature, promptId, prefix, attempt: 1, awaiting: "history", failure: "" };
  const out: RunAction[] = [{ type: "status", status: "fetching" }];
  if (feature === "voice" && !promptId) {
    out.push(log("No promptId provided. Trying disk fallback immediately...", "info"), disk(prefix));
    return { retrieval: { ...r, awaiting: "immediateDisk" }, actions: out };
  }
  return beginAttempt(r, 1, out);
}

const disk = (prefix: string): RunAction => ({ type: "diskFallback", prefix });

function at(r: AudioRetrieval, awaiting: Awaiting, out: RunAction[]): AudioStep {
  return { retrieval: { ...r, awaiting }, actions: out };
}

function end(out: RunAction[]): AudioStep {
  out.push({ type: "finished" });
  return { retrieval: null, actions: out };
}

function beginAttempt(r: AudioRetrieval, attempt: number, out: RunAction[]): AudioStep {
  const next = { ...r, attempt };
  // Music without a prompt id has no history to read: the disk alone.
  if (!next.promptId && next.feature === "music") return lookOnDisk(next, out);
  out.push({ type: "readHistory", tag: "attempt", promptId: next.promptId });
  return at(next, "history", out);
}

function lookOnDisk(r: AudioRetrieval, out: RunAction[]): AudioStep {
  out.push(
    log(r.feature === "music" ? "[fetchAudio] No output in history API. Trying disk fallback..." : "Trying disk fallback for voice..."),
    disk(r.prefix),
  );
  return at(r, "disk", out);
}

function retryOr(r: AudioRetrieval, out: RunAction[], last: () => AudioStep): AudioStep {
  if (r.attempt >= AUDIO_ATTEMPTS) return last();
  out.push({ type: "wait", ms: ATTEMPT_SPACING_MS });
  return at(r, "wait", out);
}

function attemptFailed(r: AudioRetrieval, failure: string, out: RunAction[]): AudioStep {
  return retryOr(r, out, () => {
    if (r.feature === "music") {
      out.push(log(`Failed to fetch audio: ${failure}`, "error"));
      return end(out);
    }
    out.push(log(`History API failed: ${failure}. Trying disk fallback...`, "info"), disk(r.prefix));
    return { retrieval: { ...r, awaiting: "failureDisk", failure }, actions: out };
  });
}

function keep(r: AudioRetrieval, dataUrl: string, line: string, out: RunAction[]): AudioStep {
  out.push({ type: "showResult", dataUrl }, log(line), { type: "saveHistory", promptId: r.promptId, dataUrl });
  return at(r, "save", out);
}

function onHistory(r: AudioRetrieval, answer: unknown, out: RunAction[]): AudioStep {
  const music = r.feature === "music";
  const outputs = outputsOf(answer, r.promptId);
  if (!outputs) {
    return retryOr(r, out, () => {
      // Failures that the screen raises itself read "Error: ..." in the lines.
      if (music) return attemptFailed(r, "Error: No output history found in ComfyUI for this prompt.", out);
      out.push(log("No history entry found after retries. Trying disk fallback..."), disk(r.prefix));
      return at(r, "lastDisk", out);
    });
  }
  if (music) {
    out.push(
      log(`[fetchAudio] ComfyUI outputs keys: ${JSON.stringify(Object.keys(outputs))}`),
      log(`[fetchAudio] outputs detail: ${JSON.stringify(outputs).slice(0, 300)}`),
    );
  }
  const found = findAudioEntry(outputs);
  if (!found) return lookOnDisk(r, out);
  if (music) out.push(log(`[fetchAudio] Found audio in node ${found.node}.${found.key}: ${found.file.filename}`));
  out.push({ type: "fetchOutput", file: found.file });
  return at(r, "file", out);
}

/** One event of a running retrieval; events it does not wait for change nothing. */
export function stepAudioRetrieval(r: AudioRetrieval, event: RunEvent): AudioStep {
  const out: RunAction[] = [];
  const music = r.feature === "music";
  const unchanged: AudioStep = { retrieval: r, actions: [] };
  switch (r.awaiting) {
    case "history":
      if (event.type === "history" && event.tag === "attempt") return onHistory(r, event.answer, out);
      if (event.type === "historyFailed" && event.tag === "attempt") return attemptFailed(r, event.error, out);
      return unchanged;
    case "file":
      if (event.type === "file")
        return keep(r, event.dataUrl, music ? "Music fetched successfully!" : "Voice fetched successfully!", out);
      if (event.type === "fileFailed") return attemptFailed(r, event.error, out);
      return unchanged;
    case "disk":
      if (event.type === "disk")
        return keep(r, event.dataUrl, music ? "Music fetched successfully from disk!" : "Voice fetched from disk!", out);
      if (event.type === "diskFailed") {
        out.push(log(`${music ? "Disk fetch fallback failed" : "Disk fetch failed"}: ${event.error}`, "info"));
        return retryOr(r, out, () => {
          if (music) out.push(log("No audio output found in history or on disk.", "error"));
          return end(out);
        });
      }
      return unchanged;
    case "lastDisk":
      if (event.type === "disk") return keep(r, event.dataUrl, "Voice fetched from disk (fallback)!", out);
      if (event.type === "diskFailed")
        return attemptFailed(r, `Error: No output history found and disk fallback failed: ${event.error}`, out);
      return unchanged;
    case "failureDisk":
      if (event.type === "disk") return keep(r, event.dataUrl, "Voice fetched from disk (fallback)!", out);
      if (event.type === "diskFailed") {
        out.push(log(`Failed to fetch audio: ${r.failure} (Disk fallback also failed: ${event.error})`, "error"));
        return end(out);
      }
      return unchanged;
    case "immediateDisk":
      if (event.type === "disk") return keep(r, event.dataUrl, "Voice fetched from disk!", out);
      if (event.type === "diskFailed") {
        out.push(log(`Failed to fetch audio: No promptId and disk fallback failed: ${event.error}`, "error"));
        return end(out);
      }
      return unchanged;
    case "wait":
      return event.type === "waited" ? beginAttempt(r, r.attempt + 1, out) : unchanged;
    case "save":
      if (event.type === "saved") {
        out.push({ type: "historySaved" });
        return end(out);
      }
      if (event.type === "saveFailed") {
        out.push({ type: "console", text: `Failed to save ${r.feature} history:`, error: event.error });
        return end(out);
      }
      return unchanged;
  }
}
