/*
 * Where the music, voice and video screens differ in following a run, and the log lines that
 * tell of one.
 */
import type { FeatureId } from "./runTypes";

/** Where the three screens differ in following a run; everything else is shared. */
export interface TrackingRules {
  /** "Music", "Voice", "Video" in the log lines. */
  label: string;
  retrieval: "audio" | "video";
  /** WebSocket "progress" messages move the progress. */
  wsProgress: boolean;
  /** Engine log lines about loading show the loading status. */
  loadingStatus: boolean;
  /** A generation reads the history once, a second after the send, in case no report reaches the page. */
  safetyCheck: boolean;
  /** A failed preparation opens the missing-extension panel when it names a missing node. */
  preparationOpensNotice: boolean;
}

export const trackingRules: Record<FeatureId, TrackingRules> = {
  music: {
    label: "Music",
    retrieval: "audio",
    wsProgress: false,
    loadingStatus: true,
    safetyCheck: false,
    preparationOpensNotice: false,
  },
  voice: {
    label: "Voice",
    retrieval: "audio",
    wsProgress: true,
    loadingStatus: true,
    safetyCheck: true,
    preparationOpensNotice: true,
  },
  video: {
    label: "Video",
    retrieval: "video",
    wsProgress: true,
    loadingStatus: false,
    safetyCheck: false,
    preparationOpensNotice: true,
  },
};

export const SAFETY_CHECK_DELAY_MS = 1000;
export const AUDIO_ATTEMPTS = 5;
export const ATTEMPT_SPACING_MS = 2000;

const LOADING_MARKERS = ["Loading weights", "Loading pipeline", "Fetching"];
const PROGRESS_LINE = /^\s*(\d+)%\|/;

export function isLoadingLine(line: string): boolean {
  return LOADING_MARKERS.some((marker) => line.includes(marker));
}

/** The percentage of a progress-bar line, or null when the line has none in 0..100. */
export function progressFromLine(line: string): number | null {
  const match = PROGRESS_LINE.exec(line);
  if (!match) return null;
  const value = Number.parseInt(match[1], 10);
  return value >= 0 && value <= 100 ? value : null;
}

/** The engine's end-of-prompt line; it does not say which prompt ended. */
export function isCompletionLine(line: string): boolean {
  return line.includes("Prompt executed");
}

// Older engines' words for a graph that names a node type they lack.
const MISSING_NODE_TEXTS = ["missing_node_type", "not found"];

/** The engine's refusal of a graph that names a node type it lacks. */
export function isMissingNodeFailure(text: string): boolean {
  return MISSING_NODE_TEXTS.some((marker) => text.includes(marker)) || isUnknownNodeRefusal(text);
}

/**
 * Newer engines refuse it as an invalid prompt whose message says the node "does not exist"; the
 * failure text carries that answer's body after the status ("ComfyUI Error (400 ...): {...}").
 */
function isUnknownNodeRefusal(text: string): boolean {
  const start = text.indexOf("{");
  if (start < 0) return false;
  let error: unknown;
  try {
    error = (JSON.parse(text.slice(start)) as { error?: unknown })?.error;
  } catch {
    return false;
  }
  if (typeof error !== "object" || error === null) return false;
  const { type, message } = error as { type?: unknown; message?: unknown };
  return type === "invalid_prompt" && typeof message === "string" && message.includes("does not exist");
}
