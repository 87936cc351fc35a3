export type FeatureId = "music" | "voice" | "video";

export type LogLevel = "info" | "error" | "engine";

export type AddLog = (text: string, level?: LogLevel) => void;

/** What the page shell hands every feature screen. */
export interface FeatureScreenProps {
  isEngineReady: boolean;
  addLog: AddLog;
  onHistorySaved: () => void;
  onRestartEngine: () => void;
}

/** The open missing-extension panel; none means closed. */
export interface FeatureNotice {
  type: "missing_node";
  showRestart?: boolean;
}

export type WorkflowInput = string | number | boolean | null | [string, number];

export interface WorkflowNode {
  inputs: Record<string, WorkflowInput>;
  class_type: string;
  _meta: { title: string };
}

/** A ComfyUI prompt in the server's API form, keyed by node id. */
export type WorkflowGraph = Record<string, WorkflowNode>;

export interface HistoryItem {
  id: string;
  prompt: string;
  negative_prompt: string;
  timestamp: number;
  image_url: string;
  width: number;
  height: number;
  audio_url?: string;
  video_url?: string;
  item_type: string;
}

/** One relayed WebSocket message of the engine. */
export interface EngineMessage {
  type: string;
  data?: {
    node?: string | null;
    prompt_id?: string | null;
    value?: number;
    max?: number;
    exception_message?: string | null;
    [key: string]: unknown;
  };
}

export interface DownloadProgress {
  model_id: number;
  total: number;
  downloaded: number;
  percentage: number;
}

/** Failures arrive as the back end's error text, or as an Error raised on the page. */
export function describeError(error: unknown): string {
  return String(error);
}
