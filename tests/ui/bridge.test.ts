import { describe, expect, it, vi } from "vitest";
import { emit, invoke, listen, type OmbreviaEvent } from "../../ui/src/lib/bridge";

describe("bridge without the native side", () => {
  it.each([
    ["invoke", () => invoke("get_engine_status")],
    ["listen", () => listen("engine-status-changed", () => {})],
    ["emit", () => emit("x")],
  ])("%s rejects", async (_name, call) => {
    await expect(call()).rejects.toThrow("Ombrevia bridge not available");
  });
});

describe("bridge with the native side", () => {
  it("passes invoke calls through, with {} for missing arguments", async () => {
    const nativeInvoke = vi.fn(async (cmd: string) => (cmd === "get_engine_status" ? "Ready" : 7));
    window.ombrevia = { invoke: nativeInvoke, listen: vi.fn() };

    await expect(invoke<string>("get_engine_status")).resolves.toBe("Ready");
    await expect(invoke<number>("other", { a: 1 })).resolves.toBe(7);
    expect(nativeInvoke.mock.calls).toEqual([
      ["get_engine_status", {}],
      ["other", { a: 1 }],
    ]);
  });

  it("hands the native rejection to the caller", async () => {
    window.ombrevia = { invoke: () => Promise.reject("engine not found"), listen: vi.fn() };
    await expect(invoke("start_engine")).rejects.toBe("engine not found");
  });

  it("emits through the event plug-in", async () => {
    const nativeInvoke = vi.fn(async () => null);
    window.ombrevia = { invoke: nativeInvoke, listen: vi.fn() };

    await emit("ping", { n: 1 });
    expect(nativeInvoke).toHaveBeenCalledWith("plugin:event|emit", { event: "ping", payload: { n: 1 } });
  });

  it("delivers events to the handler and returns the native unlisten", async () => {
    const stop = vi.fn();
    let deliver: (e: OmbreviaEvent<unknown>) => void = () => {};
    window.ombrevia = {
      invoke: vi.fn(),
      listen: async (_event, handler) => {
        deliver = handler;
        return stop;
      },
    };

    const seen: OmbreviaEvent<number>[] = [];
    const unlisten = await listen<number>("tick", (e) => seen.push(e));
    deliver({ event: "tick", payload: 3 });
    unlisten();

    expect(seen).toEqual([{ event: "tick", payload: 3 }]);
    expect(stop).toHaveBeenCalledOnce();
  });
});
