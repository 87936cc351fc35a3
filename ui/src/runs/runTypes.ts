/* What a run of a music, voice or video screen is told and what it asks for. */
import type { EngineMessage } from "../lib/types";
import type { PageEffect } from "../lib/steps";
import type { OutputFileRef } from "./historyEntry";

/** The screens whose runs are followed here. */
export type FeatureId = "music" | "voice" | "video";

export type RunKind = "generation" | "preparation";
export type CompletionSource = "ws" | "log";

/** Why a history read was asked: a log line's completion check, the voice safety check, a retrieval attempt. */
export type HistoryTag = "check" | "safety" | "attempt";

/** What a run is told: the engine's signals and the answers to the run's own requests. */
export type RunEvent =
  | { type: "sent"; promptId: string | null }
  | { type: "sendFailed"; error: string }
  | { type: "ws"; message: EngineMessage }
  | { type: "log"; line: string }
  | { type: "safetyDue" }
  | { type: "history"; tag: HistoryTag; answer: unknown }
  | { type: "historyFailed"; tag: HistoryTag; error: string }
  | { type: "file"; dataUrl: string }
  | { type: "fileFailed"; error: string }
  | { type: "disk"; dataUrl: string }
  | { type: "diskFailed"; error: string }
  | { type: "waited" }
  | { type: "promptArea"; text: string }
  | { type: "saved" }
  | { type: "saveFailed"; error: string }
  /** The engine went down: a run not yet retrieving can get no further. */
  | { type: "engineStopped"; reason: string }
  /** The screen unmounted: a run not yet retrieving is no longer followed. */
  | { type: "detached" };

export type StatusKind = "loading" | "fetching" | "none";

/** What a run asks of its screen and of the back end. */
export type RunAction =
  | PageEffect
  | { type: "progress"; percent: number }
  | { type: "status"; status: StatusKind }
  | { type: "readHistory"; tag: HistoryTag; promptId: string }
  | { type: "fetchOutput"; file: OutputFileRef }
  | { type: "diskFallback"; prefix: string }
  | { type: "wait"; ms: number }
  | { type: "scheduleSafetyCheck"; ms: number }
  | { type: "readPromptArea" }
  | { type: "showResult"; dataUrl: string }
  | { type: "saveHistory"; promptId: string; dataUrl: string }
  | { type: "historySaved" }
  | { type: "prepared"; source: CompletionSource }
  | { type: "openNotice" }
  /** The run ended without a result: not preparing, not generating. */
  | { type: "ended" }
  /** The end steps of a retrieval: not generating, progress 0, no status. */
  | { type: "finished" };

export interface RunInit {
  feature: FeatureId;
  kind: RunKind;
  /** The file-name prefix of this run's outputs; the only prefix its disk fall-back asks for. */
  runPrefix: string;
}

export const log = (text: string, level?: "info" | "error"): RunAction =>
  level ? { type: "log", text, level } : { type: "log", text };
