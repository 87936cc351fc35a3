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
}

/** The open missing-extension panel; none means closed. */
export interface FeatureNotice {
  type: "missing_node";
  showRestart?: boolean;
}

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
