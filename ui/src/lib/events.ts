/*
 * The events that cross the bridge, each with its payload: the back end's events the page hears
 * and the one the page sends back. A name or payload that is not written down here does not
 * type-check at `listen` or `emit`.
 */
import type { EngineStatus } from "./engineStatus";
import type { DownloadProgress, EngineMessage } from "./types";

/** What a map entry stands for: the payload type only; the value is never read. */
const payload = <T>(): T => undefined as T;

export const events = {
  "engine-status-changed": payload<EngineStatus>(),
  /** One line of the engine's output, or a line the back end writes in its name. */
  "engine-stdout": payload<string>(),
  "engine-stderr": payload<string>(),
  /** The relay's commentary on its WebSocket; the page does not show it. */
  "debug-log": payload<string>(),
  /** One message of the engine's WebSocket, as it came. */
  "comfyui-ws-message": payload<EngineMessage>(),
  "download-progress": payload<DownloadProgress>(),
  /** Sent by the page: a percentage read from an engine line. */
  "engine-progress": payload<number>(),
};

export type EventName = keyof typeof events;
export type PayloadOf<E extends EventName> = (typeof events)[E];
