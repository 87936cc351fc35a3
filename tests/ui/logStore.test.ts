import { afterEach, describe, expect, it, vi } from "vitest";
import { clockText } from "../../ui/src/supervision/log";
import { LogStore } from "../../ui/src/supervision/logStore";

/** Frames that come only when the test says so. */
function manualFrames() {
  const waiting: (() => void)[] = [];
  return {
    request: (callback: () => void) => void waiting.push(callback),
    asked: () => waiting.length,
    draw: () => waiting.splice(0).forEach((callback) => callback()),
  };
}

const texts = (store: LogStore) => store.get().lines.map((line) => line.text);

describe("LogStore", () => {
  it("hands the lines of one frame to its followers as one batch, newest first", () => {
    const frames = manualFrames();
    const store = new LogStore(500, frames.request);
    const heard: string[][] = [];
    store.subscribe(() => heard.push(texts(store)));
    for (const text of ["a", "b", "c"]) store.push(text);
    expect(frames.asked()).toBe(1);
    expect(heard).toEqual([]);
    frames.draw();
    expect(heard).toEqual([["c", "b", "a"]]);
    const [c, b, a] = store.get().lines;
    expect(a.id < b.id && b.id < c.id).toBe(true);
  });

  it("keeps each shown line, the same object with the same id, when the next batch arrives", () => {
    const frames = manualFrames();
    const store = new LogStore(500, frames.request);
    store.push("first");
    frames.draw();
    const [first] = store.get().lines;
    store.push("second");
    store.push("third");
    frames.draw();
    expect(texts(store)).toEqual(["third", "second", "first"]);
    expect(store.get().lines[2]).toBe(first);
    // Nothing arrived since: the same state, as a follower comparing states expects.
    expect(store.get()).toBe(store.get());
  });

  it.each<[string, number[], number, string, string]>([
    ["one batch under the limit", [5], 5, "line 5", "line 1"],
    ["batches filling exactly the limit", [4, 6], 10, "line 10", "line 1"],
    ["a batch over the limit", [25], 10, "line 25", "line 16"],
    ["a batch over twice the limit", [23], 10, "line 23", "line 14"],
    ["batches that push the oldest out", [7, 7], 10, "line 14", "line 5"],
  ])("%s: %j lines keep %i, from %j down to %j", (_name, batches, kept, newest, oldest) => {
    const frames = manualFrames();
    const store = new LogStore(10, frames.request);
    let n = 0;
    for (const size of batches) {
      for (let i = 0; i < size; i++) store.push(`line ${++n}`);
      frames.draw();
    }
    const shown = texts(store);
    expect(shown).toHaveLength(kept);
    expect([shown[0], shown[kept - 1]]).toEqual([newest, oldest]);
    // In order, nothing missing in between.
    expect(shown).toEqual(Array.from({ length: kept }, (_, i) => `line ${n - i}`));
  });

  it("reads every arrived line before its frame, and clearing drops the waiting ones too", () => {
    const frames = manualFrames();
    const store = new LogStore(500, frames.request);
    let heard = 0;
    store.subscribe(() => (heard += 1));
    store.push("a");
    expect(texts(store)).toEqual(["a"]);
    store.push("b");
    store.clear();
    expect(heard).toBe(1);
    expect(texts(store)).toEqual([]);
    frames.draw();
    expect(texts(store)).toEqual([]);
  });
});

describe("clockText", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("gives the locale's time of the current second", () => {
    vi.useFakeTimers();
    const clock = clockText();
    const start = new Date(2024, 0, 2, 10, 20, 30, 100);
    for (const [offset, at] of [[0, start], [850, start], [900, new Date(start.getTime() + 1000)]] as const) {
      vi.setSystemTime(start.getTime() + offset);
      expect(clock()).toBe(at.toLocaleTimeString());
    }
  });
});
