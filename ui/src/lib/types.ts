/* The data types that cross the bridge and several parts of the page share. */
export type LogLevel = "info" | "error" | "engine";

export type AddLog = (text: string, level?: LogLevel) => void;

export interface GpuInfo {
  gpu_name: string;
  recommended_asset: string;
}

export interface ModelInfo {
  name: string;
  size: number;
  preview_url: string | null;
}

export interface DownloadProgress {
  model_id: number;
  total: number;
  downloaded: number;
  percentage: number;
}

/** One finished generation; the store fills in the fields the page leaves out. */
export interface HistoryItem {
  id: string;
  prompt: string;
  negative_prompt?: string | null;
  timestamp: number;
  image_url?: string | null;
  width?: number;
  height?: number;
  audio_url?: string | null;
  video_url?: string | null;
  threed_url?: string | null;
  item_type?: string | null;
}

/** One relayed WebSocket message of the engine. */
export interface EngineMessage {
  type: string;
  data?: Record<string, unknown> & {
    node?: string | null;
    prompt_id?: string | null;
    value?: number;
    max?: number;
    exception_message?: string | null;
  };
}

export type WorkflowInput = string | number | boolean | null | [string, number];

export interface WorkflowNode {
  inputs: Record<string, WorkflowInput>;
  class_type: string;
  _meta: { title: string };
}

/** A ComfyUI prompt in the server's API form, keyed by node id. */
export type WorkflowGraph = Record<string, WorkflowNode>;
