import { Store } from "../lib/store";
import type { LogLevel } from "../lib/types";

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

export interface LogState {
  logLines: string[];
}

/** The page's log: newest first in the console drawer, every line kept on window.__app_logs. */
export class PageLog {
  readonly store = new Store<LogState>({ logLines: [] });
  /** Called for every logged text that reports the engine's stale database. */
  onStaleDatabase: () => void = () => {};

  addLog = (text: string, level: LogLevel = "info"): void => {
    const time = new Date().toLocaleTimeString();
    const prefix = logPrefix(text, level);
    const line = `[${time}] ${prefix}${text}`;
    this.store.set((state) => ({ logLines: [line, ...state.logLines].slice(0, LOG_LIMIT) }));
    console.log(`[App Log] ${prefix}${text}`);
    (window.__app_logs ??= []).push(line);
    if (text.includes(STALE_DATABASE_PHRASE)) this.onStaleDatabase();
  };

  clear = (): void => {
    this.store.set({ logLines: [] });
  };
}
