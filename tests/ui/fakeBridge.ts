import { vi } from "vitest";
import type { OmbreviaEvent } from "../../ui/src/lib/bridge";

type Handler = (args: Record<string, unknown> | undefined) => unknown;

export interface Deferred<T = unknown> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A stand-in for the native side: commands answer from handlers, events are fired by the test. */
function createFake() {
  let handlers = new Map<string, Handler>();
  const listeners = new Map<string, Set<(e: OmbreviaEvent<unknown>) => void>>();
  const fake = {
    calls: [] as { cmd: string; args: Record<string, unknown> | undefined }[],
    emitted: [] as { event: string; payload: unknown }[],
    reset() {
      handlers = new Map();
      listeners.clear();
      fake.calls.length = 0;
      fake.emitted.length = 0;
    },
    /** Answers a command; an unknown command fails the way a missing back-end command does. */
    on(cmd: string, handler: Handler) {
      handlers.set(cmd, handler);
    },
    async invoke(cmd: string, args?: Record<string, unknown>) {
      fake.calls.push({ cmd, args });
      const handler = handlers.get(cmd);
      if (!handler) throw `${cmd} is not available yet`;
      return handler(args);
    },
    async listen(event: string, handler: (e: OmbreviaEvent<unknown>) => void) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => {
        set.delete(handler);
      };
    },
    async emit(event: string, payload?: unknown) {
      fake.emitted.push({ event, payload });
    },
    fire(event: string, payload: unknown) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, payload });
    },
    listenerCount: (event: string) => listeners.get(event)?.size ?? 0,
    sent: (cmd: string) => fake.calls.filter((call) => call.cmd === cmd),
    order: () => fake.calls.map((call) => call.cmd),
  };
  return fake;
}

export const fake = createFake();

export const bridgeModule = {
  invoke: (cmd: string, args?: Record<string, unknown>) => fake.invoke(cmd, args),
  listen: (event: string, handler: (e: OmbreviaEvent<unknown>) => void) => fake.listen(event, handler),
  emit: (event: string, payload?: unknown) => fake.emit(event, payload),
};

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

export function resetFakes() {
  fake.reset();
  for (const mock of Object.values(plugins)) mock.mockClear();
  plugins.ask.mockImplementation(async () => false);
  plugins.save.mockImplementation(async () => null);
  localStorage.clear();
}
