import type { FeatureId } from "../types";

/** Where the three screens differ in following a run; everything else is shared. */
export interface TrackingRules {
  /** "Music", "Voice", "Video" in the log lines. */
  label: string;
  retrieval: "audio" | "video";
  /** Messages naming another prompt id are ignored (video); music and voice act on every one. */
  ownPromptOnly: boolean;
  /** WebSocket "progress" messages move the progress. */
  wsProgress: boolean;
  /** Engine log lines about loading show the loading status. */
  loadingStatus: boolean;
  /** Prefix of the disk fall-back; video uses its run prefix instead. */
  diskPrefix: string | null;
}

export const trackingRules: Record<FeatureId, TrackingRules> = {
  music: {
    label: "Music",
    retrieval: "audio",
    ownPromptOnly: false,
    wsProgress: false,
    loadingStatus: true,
    diskPrefix: "MusicGen",
  },
  voice: {
    label: "Voice",
    retrieval: "audio",
    ownPromptOnly: false,
    wsProgress: true,
    loadingStatus: true,
    diskPrefix: "VoiceGen",
  },
  video: {
    label: "Video",
    retrieval: "video",
    ownPromptOnly: true,
    wsProgress: true,
    loadingStatus: false,
    diskPrefix: null,
  },
};

/** The fields of a screen that handlers read and write directly, without a redraw. */
export interface RunRefs {
  runActive: boolean;
  fetching: boolean;
  currentPromptId: string | null;
  isPreparing: boolean;
}

export function newRunRefs(): RunRefs {
  return { runActive: false, fetching: false, currentPromptId: null, isPreparing: false };
}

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

export function isCompletionLine(line: string): boolean {
  return line.includes("Prompt executed");
}
