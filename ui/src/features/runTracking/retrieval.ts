import { invoke } from "../../lib/bridge";
import type { AddLog, HistoryItem } from "../types";
import type { RunRefs } from "./rules";

export const AUDIO_ATTEMPTS = 5;
export const ATTEMPT_SPACING_MS = 2000;

export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** A reference to one output file, as the engine's history lists it. */
export interface OutputFileRef {
  filename: string;
  subfolder?: string;
  type?: string;
}

type Outputs = Record<string, Record<string, unknown>>;

/** The "outputs" of the history entry under the prompt id, or null when there is none. */
export function outputsOf(history: unknown, promptId: string): Outputs | null {
  if (!history || typeof history !== "object") return null;
  const entry = (history as Record<string, unknown>)[promptId];
  if (!entry || typeof entry !== "object") return null;
  const outputs = (entry as Record<string, unknown>).outputs;
  return outputs && typeof outputs === "object" ? (outputs as Outputs) : null;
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

/** The first element of the first "gifs" list, in the answer's node order. */
export function findVideoEntry(outputs: Outputs): OutputFileRef | null {
  for (const lists of Object.values(outputs)) {
    const gifs = lists && typeof lists === "object" ? lists.gifs : undefined;
    if (gifs == null) continue;
    const first = Array.isArray(gifs) ? (gifs[0] as OutputFileRef | undefined) : undefined;
    return first ?? null;
  }
  return null;
}

export function fetchOutputFile(file: OutputFileRef): Promise<string> {
  return invoke<string>("get_comfyui_image", {
    filename: file.filename,
    subfolder: file.subfolder ?? "",
    imageType: file.type ?? "",
  });
}

export function latestOutput(prefix: string): Promise<string> {
  return invoke<string>("get_latest_output", { prefix });
}

export function readHistory(promptId: string): Promise<unknown> {
  return invoke<unknown>("get_comfyui_history", { promptId });
}

/** What a retrieval needs from its screen. */
export interface RetrievalContext {
  run: RunRefs;
  log: AddLog;
  setResult(dataUrl: string): void;
  setStatusText(text: string): void;
  /** The end steps on the redrawn state: not generating, progress 0, no status. */
  finish(): void;
  historyItem(promptId: string, dataUrl: string): HistoryItem;
  onHistorySaved(): void;
}
