import { act } from "@testing-library/react";
import { vi } from "vitest";
import { invoke, listen } from "../../../ui/src/lib/bridge";

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

/** A failure as the back end sends it: its text. */
export class Failure {
  constructor(readonly text: string) {}
}

/**
 * A scripted back end behind the mocked bridge module: each command answers from its queue
 * (the last entry repeats), a Failure rejects with its text, and unknown commands fail the way
 * the back end's unbuilt commands do.
 */
export function fakeBridge() {
  const scripts = new Map<string, Answer[]>();
  const calls: Call[] = [];
  const handlers = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();

  vi.mocked(invoke).mockImplementation(async (cmd: string, args?: Record<string, unknown>) => {
    const a = args ?? {};
    calls.push({ cmd, args: a });
    const queue = scripts.get(cmd);
    if (!queue || queue.length === 0) throw `${cmd} is not available yet`;
    const next = queue.length > 1 ? queue.shift() : queue[0];
    const value = typeof next === "function" ? await (next as (x: Record<string, unknown>) => unknown)(a) : next;
    if (value instanceof Failure) throw value.text;
    return value as never;
  });

  vi.mocked(listen).mockImplementation(async (event: string, handler) => {
    const set = handlers.get(event) ?? new Set();
    set.add(handler as never);
    handlers.set(event, set);
    return () => {
      set.delete(handler as never);
    };
  });

  return {
    calls,
    /** Answers of a command, in order; the last one repeats. */
    answer(cmd: string, ...answers: Answer[]) {
      scripts.set(cmd, answers);
      return this;
    },
    commands: () => calls.map((c) => c.cmd),
    callsOf: (cmd: string) => calls.filter((c) => c.cmd === cmd),
    listeners: (event: string) => handlers.get(event)?.size ?? 0,
    fire(event: string, payload: unknown) {
      act(() => handlers.get(event)?.forEach((h) => h({ event, payload })));
    },
  };
}

export type FakeBridge = ReturnType<typeof fakeBridge>;

/** Lets every pending promise chain run. */
export async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}
