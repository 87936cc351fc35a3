/* The types the music, voice and video screens share, and what the page hands each of them. */
import type { AddLog, HistoryItem as StoredHistoryItem } from "../lib/types";
import type { ModelDownloads } from "../models/modelStore";
import type { EngineEvents } from "../supervision/engineFeed";

export type {
  AddLog,
  DownloadProgress,
  EngineMessage,
  LogLevel,
  WorkflowGraph,
  WorkflowInput,
  WorkflowNode,
} from "../lib/types";

export type { FeatureId } from "../runs/runTypes";

/** What the page shell hands every feature screen. */
export interface FeatureScreenProps {
  isEngineReady: boolean;
  addLog: AddLog;
  onHistorySaved: () => void;
  onRestartEngine: () => void;
  /** Why the engine is down at this moment; null while it is Running or Ready. */
  engineDownReason: () => string | null;
  /** The page's model store, which runs the model downloads that a screen needs and hears their progress. */
  downloads: ModelDownloads;
  /** The page's one subscription to the engine's messages and output lines. */
  engineEvents: EngineEvents;
  /** The engine's own lines about an extension folder it could not import, since its last start. */
  importErrors: (folder: string) => readonly string[];
}

/**
 * The open panel about the feature's extension; none means closed. "missing_node": the extension
 * is missing; "not_loaded": its folders are there but the engine lacks its node types, with what
 * the engine said about importing them.
 */
export type FeatureNotice =
  | { type: "missing_node"; showRestart?: boolean }
  | { type: "not_loaded"; errorLines: readonly string[] };

/** The item a feature screen saves: it gives every field itself. */
export type HistoryItem = StoredHistoryItem & {
  negative_prompt: string;
  image_url: string;
  width: number;
  height: number;
  audio_url?: string;
  video_url?: string;
  item_type: string;
};

/** Failures arrive as the back end's error text, or as an Error raised on the page. */
export function describeError(error: unknown): string {
  return String(error);
}
