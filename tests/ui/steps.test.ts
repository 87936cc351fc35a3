import { describe, expect, it, vi } from "vitest";
import { eventQueue, performPageEffect, type PageEffect } from "../../ui/src/lib/steps";

describe("performPageEffect", () => {
  it.each([
    [{ type: "log", text: "plain" }, [["plain"]], [], []],
    [{ type: "log", text: "bad", level: "error" }, [["bad", "error"]], [], []],
    [{ type: "alert", text: "Look" }, [], [["Look"]], []],
    [{ type: "console", text: "Failed:", error: "why" }, [], [], [["Failed:", "why"]]],
  ] as [PageEffect, unknown[][], unknown[][], unknown[][]][])("%j", (effect, logged, alerted, consoled) => {
    const addLog = vi.fn();
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    performPageEffect(effect, addLog);
    expect([addLog.mock.calls, alert.mock.calls, error.mock.calls]).toEqual([logged, alerted, consoled]);
    alert.mockRestore();
    error.mockRestore();
  });
});

describe("eventQueue", () => {
  it("handles an event set off during another after it, in order", () => {
    const seen: string[] = [];
    const dispatch: (event: string) => void = eventQueue((event: string) => {
      seen.push(`start ${event}`);
      if (event === "a") {
        dispatch("b");
        dispatch("c");
      }
      seen.push(`end ${event}`);
    });
    dispatch("a");
    expect(seen).toEqual(["start a", "end a", "start b", "end b", "start c", "end c"]);
  });

  it("keeps working after a handler threw", () => {
    const seen: string[] = [];
    const dispatch = eventQueue((event: string) => {
      if (event === "bad") throw new Error("bad");
      seen.push(event);
    });
    expect(() => dispatch("bad")).toThrow("bad");
    dispatch("good");
    expect(seen).toEqual(["good"]);
  });
});
