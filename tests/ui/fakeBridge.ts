import { act } from "@testing-library/react";
import { vi } from "vitest";
import type { OmbreviaBridge, OmbreviaEvent } from "../../ui/src/lib/bridge";
import type { ArgsOf, CommandName, ReplyOf } from "../../ui/src/lib/commands";
import type { EventName } from "../../ui/src/lib/events";

/** A failure as the back end sends it: its text. */
export class Failure {
  constructor(readonly text: string) {}
}

type Outcome<K extends CommandName> = ReplyOf<K> | Failure;
type Handler<K extends CommandName> = (args: ArgsOf<K>) => Outcome<K> | Promise<Outcome<K>>;

export interface Call<K extends CommandName = CommandName> {
  cmd: K;
  args: ArgsOf<K>;
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/**
 * The native side of the bridge, put in place as window.ombrevia, so that the page's own bridge
 * module talks to it. Each command answers from its script (the last answer repeats): a value,
 * a Failure, which rejects with its text, or a handler of the arguments. A command without a
 * script fails the way the back end's unbuilt commands do. Events are fired by the test.
 */
export class FakeBridge {
  readonly calls: Call[] = [];
  readonly emitted: { event: string; payload: unknown }[] = [];
  private readonly scripts = new Map<string, unknown[]>();
  private readonly handlers = new Map<string, Set<(e: OmbreviaEvent<unknown>) => void>>();

  constructor() {
    const native: OmbreviaBridge = {
      invoke: (cmd, args) => this.onInvoke(cmd, args),
      listen: async (event, handler) => {
        const set = this.handlers.get(event) ?? new Set();
        set.add(handler);
        this.handlers.set(event, set);
        return () => {
          set.delete(handler);
        };
      },
    };
    window.ombrevia = native;
  }

  /** The answers of a command, in order; the last one repeats. */
  answer<K extends CommandName>(cmd: K, handler: NoInfer<Handler<K>>): this;
  answer<K extends CommandName>(cmd: K, ...answers: NoInfer<Outcome<K>>[]): this;
  answer(cmd: CommandName, ...answers: unknown[]): this {
    this.scripts.set(cmd, answers);
    return this;
  }

  callsOf<K extends CommandName>(cmd: K): Call<K>[] {
    return this.calls.filter((call): call is Call<K> => call.cmd === cmd);
  }

  commands(): CommandName[] {
    return this.calls.map((call) => call.cmd);
  }

  listeners(event: EventName): number {
    return this.handlers.get(event)?.size ?? 0;
  }

  /** The payload may be anything: a test may send what the back end should not. */
  fire(event: EventName, payload: unknown): void {
    act(() => {
      for (const handler of [...(this.handlers.get(event) ?? [])]) handler({ event, payload });
    });
  }

  private async onInvoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    if (cmd === "plugin:event|emit") {
      this.emitted.push({ event: String(args.event), payload: args.payload });
      return null;
    }
    if (!cmd.startsWith("plugin:")) this.calls.push({ cmd, args } as Call);
    const queue = this.scripts.get(cmd);
    if (!queue || queue.length === 0) throw `${cmd} is not available yet`;
    const next = queue.length > 1 ? queue.shift() : queue[0];
    const value = typeof next === "function" ? await next(args) : next;
    if (value instanceof Failure) throw value.text;
    return value;
  }
}

/** A fresh native side for one test. */
export function fakeBridge(): FakeBridge {
  return new FakeBridge();
}

/** Lets every pending promise chain run. */
export async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

/** Stand-ins for the shell's plug-ins, for tests that mock the plug-in module with them. */
export const plugins = {
  message: vi.fn(async () => {}),
  ask: vi.fn(async (_text: string, _options?: unknown) => false),
  save: vi.fn(async (_options?: unknown): Promise<string | null> => null),
  fetchJson: vi.fn(async (_url: string): Promise<unknown> => ({})),
  openUrl: vi.fn(async (_url: string) => {}),
  outsideAddresses: vi.fn(() => ({
    modelCatalogue: "https://catalogue.test",
    modelHub: "https://hub.test",
    translator: "https://translate.test",
  })),
};

export function resetPlugins(): void {
  for (const mock of Object.values(plugins)) mock.mockClear();
  plugins.ask.mockImplementation(async () => false);
  plugins.save.mockImplementation(async () => null);
}
