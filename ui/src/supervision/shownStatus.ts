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
