/*
 * The page's one subscription to the engine's events. The supervisor opens it and is its first
 * watcher; the screens watch through it, so that a late handler of an earlier subscription is
 * stopped in one place.
 */
import { listen } from "../lib/bridge";
import type { EngineStatus } from "../lib/engineStatus";
import type { EventName, PayloadOf } from "../lib/events";
import type { DownloadProgress, EngineMessage } from "../lib/types";

/** What a watcher hears; each part is optional. */
export interface EngineWatcher {
  status?(status: EngineStatus): void;
  /** A line of the engine's output, stdout and stderr alike. */
  line?(text: string): void;
  message?(message: EngineMessage): void;
  downloadProgress?(progress: DownloadProgress): void;
}

/** Where a screen hears the engine. */
export interface EngineEvents {
  /** Answers the way to stop watching. */
  watch(watcher: EngineWatcher): () => void;
}

export class EngineFeed implements EngineEvents {
  private readonly watchers: EngineWatcher[] = [];
  private subscriptions: Promise<(() => void) | undefined>[] = [];
  private generation = 0;

  /** `live`: whether its owner hears events at this moment; a handler that fires when not is dropped. */
  constructor(private readonly live: () => boolean = () => true) {}

  watch = (watcher: EngineWatcher): (() => void) => {
    this.watchers.push(watcher);
    return () => {
      const index = this.watchers.indexOf(watcher);
      if (index >= 0) this.watchers.splice(index, 1);
    };
  };

  /** Subscribes anew; an earlier subscription is closed first. */
  open(): void {
    this.close();
    const generation = this.generation;
    // A handler of an older subscription may still fire until its removal has gone through.
    const on = <E extends EventName>(event: E, hand: (payload: PayloadOf<E>) => void) =>
      listen(event, (e) => {
        if (generation === this.generation && this.live()) hand(e.payload);
      }).catch((e: unknown) => {
        console.error(`Failed to listen to ${event}:`, e);
        return undefined;
      });
    const line = (text: string) => this.handOn((w) => w.line?.(String(text)));
    this.subscriptions = [
      on("engine-status-changed", (status) => this.handOn((w) => w.status?.(status))),
      on("engine-stdout", line),
      on("engine-stderr", line),
      on("download-progress", (progress) => this.handOn((w) => w.downloadProgress?.(progress))),
      on("comfyui-ws-message", (message) => this.handOn((w) => w.message?.(message))),
    ];
  }

  close(): void {
    this.generation += 1;
    for (const subscription of this.subscriptions) void subscription.then((remove) => remove?.());
    this.subscriptions = [];
  }

  /** In the order of watching: the supervisor first. */
  private handOn(tell: (watcher: EngineWatcher) => void): void {
    for (const watcher of [...this.watchers]) {
      // Each watcher hears the event even when one before it fails.
      try {
        tell(watcher);
      } catch (e) {
        console.error("An engine event's handler failed:", e);
      }
    }
  }
}
