/* The console's lines, handed on to their followers once per frame. */
import { nextAnimationFrame, type FrameRequest } from "../lib/frameRequest";
import type { Observable } from "../lib/store";

/** One console line; its id, given at arrival, stays with it for as long as it is shown. */
export interface LogLine {
  readonly id: number;
  readonly text: string;
}

export interface LogState {
  /** Newest first, at most the store's limit. */
  readonly lines: readonly LogLine[];
}

/**
 * The console's lines. Lines arriving between two frames join the shown list together, so its
 * followers hear of a burst once per frame rather than once per line; reading the state always
 * includes every line that has arrived.
 */
export class LogStore implements Observable<LogState> {
  private state: LogState = { lines: [] };
  /** Arrived since the state was last brought up to date, oldest first. */
  private arrived: LogLine[] = [];
  private nextId = 1;
  private frameAsked = false;
  private readonly listeners = new Set<() => void>();

  constructor(
    private readonly limit: number,
    private readonly requestFrame: FrameRequest = nextAnimationFrame,
  ) {}

  push(text: string): void {
    this.arrived.push({ id: this.nextId++, text });
    // Only the newest lines can be shown, and a hidden window may go a long time without frames.
    if (this.arrived.length >= 2 * this.limit) this.arrived.splice(0, this.arrived.length - this.limit);
    if (this.frameAsked) return;
    this.frameAsked = true;
    this.requestFrame(() => {
      this.frameAsked = false;
      this.notify();
    });
  }

  clear(): void {
    this.arrived = [];
    if (this.state.lines.length === 0) return;
    this.state = { lines: [] };
    this.notify();
  }

  get = (): LogState => {
    if (this.arrived.length === 0) return this.state;
    const batch = this.arrived.reverse();
    this.arrived = [];
    const kept = this.state.lines.slice(0, Math.max(0, this.limit - batch.length));
    this.state = { lines: batch.length >= this.limit ? batch.slice(0, this.limit) : batch.concat(kept) };
    return this.state;
  };

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }
}
