/* The engine status as the back end reports it. */
export type EngineStatus = "Stopped" | "Starting" | "Running" | "Ready" | { Error: string };

export function statusText(status: EngineStatus): string {
  return typeof status === "string" ? status : `Error: ${status.Error}`;
}
