/* The page's log: the lines it keeps, their prefixes, and what the engine's lines tell. */
import type { FrameRequest } from "../lib/frameRequest";
import type { LogLevel } from "../lib/types";
import { withoutControlSequences } from "./controlSequences";
import { LogStore } from "./logStore";

declare global {
  interface Window {
    __app_logs?: string[];
  }
}

export const LOG_LIMIT = 500;
export const STALE_DATABASE_PHRASE = "table alembic_version already exists";

const ERROR_MARKERS = ["error", "exception", "failed", "traceback"];
// Lines that mention a failure word in passing but report normal progress.
const NORMAL_MARKERS = ["loaded completely", "requested to load", "got prompt", "device:", "starting server"];

export function logPrefix(text: string, level: LogLevel): string {
  if (level === "error") return "Engine Error: ";
  if (level !== "engine") return "";
  const lower = text.toLowerCase();
  const looksBad = ERROR_MARKERS.some((marker) => lower.includes(marker));
  const looksNormal = NORMAL_MARKERS.some((marker) => lower.includes(marker));
  return looksBad && !looksNormal ? "Engine Error: " : "Engine: ";
}

/** The first whole number written directly before "%", when it is a percentage at all. */
export function enginePercentage(line: string): number | null {
  const match = /(\d+)%/.exec(line);
  if (!match) return null;
  const value = Number(match[1]);
  return value >= 0 && value <= 100 ? value : null;
}

export function isOldGpu(gpuName: string): boolean {
  return gpuName.includes("GTX 10") || gpuName.includes("GTX 9");
}

/** The clock part of a log line; it changes once a second, so it is worked out once a second. */
export function clockText(): () => string {
  let second = Number.NaN;
  let text = "";
  return () => {
    const now = Date.now();
    const current = Math.floor(now / 1000);
    if (current !== second) {
      second = current;
      text = new Date(now).toLocaleTimeString();
    }
    return text;
  };
}

/** The page's log: newest first in the console drawer, every line kept on window.__app_logs. */
export class PageLog {
  readonly store: LogStore;
  /** Called for every logged text that reports the engine's stale database. */
  onStaleDatabase: () => void = () => {};
  private readonly clock = clockText();

  constructor(requestFrame?: FrameRequest) {
    this.store = new LogStore(LOG_LIMIT, requestFrame);
  }

  addLog = (logged: string, level: LogLevel = "info"): void => {
    // Shown as a terminal shows it; whoever listens to the engine's lines still hears them whole.
    const text = withoutControlSequences(logged);
    const prefix = logPrefix(text, level);
    const line = `[${this.clock()}] ${prefix}${text}`;
    this.store.push(line);
    console.log(`[App Log] ${prefix}${text}`);
    (window.__app_logs ??= []).push(line);
    if (text.includes(STALE_DATABASE_PHRASE)) this.onStaleDatabase();
  };

  clear = (): void => {
    this.store.clear();
  };
}
