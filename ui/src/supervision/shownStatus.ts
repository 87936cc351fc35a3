/* The engine status as the page shows it, and what it means for the screens. */
import { statusText, type EngineStatus } from "../lib/engineStatus";

/** What the page shows: the back end's status, or "Checking" while the page has not decided yet. */
export type ShownStatus = EngineStatus | "Checking";

export function isEngineReady(status: ShownStatus): boolean {
  return status === "Running" || status === "Ready";
}

export function isErrorStatus(status: ShownStatus): status is { Error: string } {
  return typeof status === "object" && status !== null;
}

/** The status as one text: "Checking", "Stopped", ... or "Error: <message>". */
export function shownStatusText(status: ShownStatus): string {
  return status === "Checking" ? "Checking" : statusText(status);
}

/**
 * Why a run that the engine was carrying has ended, or null while the engine is up: an Error
 * gives its own reason ("ComfyUI was ended by signal 9").
 */
export function engineDownReason(status: ShownStatus): string | null {
  if (isEngineReady(status)) return null;
  if (isErrorStatus(status)) return `The engine stopped: ${status.Error}`;
  return status === "Stopped" ? "The engine stopped." : `The engine stopped (now ${shownStatusText(status)}).`;
}
