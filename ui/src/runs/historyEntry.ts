/* What the engine's history answer says about one prompt: its outputs and whether it finished. */
/** A reference to one output file, as the engine's history lists it. */
export interface OutputFileRef {
  filename: string;
  subfolder?: string;
  type?: string;
}

export type Outputs = Record<string, Record<string, unknown>>;

function entryOf(history: unknown, promptId: string): Record<string, unknown> | null {
  if (!history || typeof history !== "object") return null;
  const entry = (history as Record<string, unknown>)[promptId];
  return entry && typeof entry === "object" ? (entry as Record<string, unknown>) : null;
}

/** The "outputs" of the history entry under the prompt id, or null when there is none. */
export function outputsOf(history: unknown, promptId: string): Outputs | null {
  const outputs = entryOf(history, promptId)?.outputs;
  return outputs && typeof outputs === "object" ? (outputs as Outputs) : null;
}

export type HistoryVerdict = { state: "pending" } | { state: "finished" } | { state: "failed"; text: string };

/**
 * Whether the engine's history shows the prompt as over. The engine files a prompt there only
 * once it has run; a failed one carries its execution error among the status messages.
 */
export function historyVerdict(history: unknown, promptId: string): HistoryVerdict {
  const entry = entryOf(history, promptId);
  if (!entry) return { state: "pending" };
  const status = entry.status && typeof entry.status === "object" ? (entry.status as Record<string, unknown>) : {};
  if (status.status_str === "error") return { state: "failed", text: executionErrorText(status.messages) };
  if (status.completed === true || outputsOf(history, promptId)) return { state: "finished" };
  return { state: "pending" };
}

function executionErrorText(messages: unknown): string {
  if (Array.isArray(messages)) {
    for (const message of messages) {
      if (!Array.isArray(message) || message[0] !== "execution_error") continue;
      const data = message[1] as { exception_message?: unknown } | null;
      const text = data && typeof data === "object" ? data.exception_message : undefined;
      if (typeof text === "string" && text !== "") return text;
    }
  }
  return "Unknown error";
}

const AUDIO_EXTENSIONS = [".wav", ".mp3", ".flac", ".ogg"];

/**
 * The first audio file among the outputs: nodes and their keys in the answer's order, and
 * of each non-empty list only its first element.
 */
export function findAudioEntry(outputs: Outputs): { node: string; key: string; file: OutputFileRef } | null {
  for (const [node, lists] of Object.entries(outputs)) {
    if (!lists || typeof lists !== "object") continue;
    for (const [key, value] of Object.entries(lists)) {
      if (!Array.isArray(value) || value.length === 0) continue;
      const first = value[0] as Partial<OutputFileRef> | null;
      const name = first && typeof first === "object" ? first.filename : undefined;
      if (typeof name === "string" && AUDIO_EXTENSIONS.some((ext) => name.toLowerCase().endsWith(ext)))
        return { node, key, file: first as OutputFileRef };
    }
  }
  return null;
}

/** Whether an entry of the engine's output lists names a file the page can ask for. */
export function isOutputFileRef(value: unknown): value is OutputFileRef {
  return value !== null && typeof value === "object" && typeof (value as { filename?: unknown }).filename === "string";
}

/** The first element of the first "gifs" list, in the answer's node order, when it names a file. */
export function findVideoEntry(outputs: Outputs): OutputFileRef | null {
  for (const lists of Object.values(outputs)) {
    const gifs = lists && typeof lists === "object" ? lists.gifs : undefined;
    if (gifs == null) continue;
    const first: unknown = Array.isArray(gifs) ? gifs[0] : undefined;
    return isOutputFileRef(first) ? first : null;
  }
  return null;
}
