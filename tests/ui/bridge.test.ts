import { describe, expect, it, vi } from "vitest";
import { emit, invoke, invokeCall, invokePlugin, listen, type OmbreviaEvent } from "../../ui/src/lib/bridge";
import { commandCall } from "../../ui/src/lib/commands";

describe("bridge without the native side", () => {
  it.each([
    ["invoke", () => invoke("get_engine_status")],
    ["invokePlugin", () => invokePlugin("plugin:http|fetch_send", { rid: 1 })],
    ["listen", () => listen("engine-status-changed", () => {})],
    ["emit", () => emit("engine-progress", 5)],
  ])("%s rejects", async (_name, call) => {
    await expect(call()).rejects.toThrow("Ombrevia bridge not available");
  });
});

describe("bridge with the native side", () => {
  it("passes invoke calls through, with {} for missing arguments", async () => {
    const nativeInvoke = vi.fn(async (cmd: string) => (cmd === "get_engine_status" ? "Ready" : null));
    window.ombrevia = { invoke: nativeInvoke, listen: vi.fn() };

    await expect(invoke("get_engine_status")).resolves.toBe("Ready");
    await expect(invoke("delete_model", { name: "a.safetensors" })).resolves.toBeNull();
    await expect(invokePlugin("plugin:http|fetch_send", { rid: 3 })).resolves.toBeNull();
    expect(nativeInvoke.mock.calls).toEqual([
      ["get_engine_status", {}],
      ["delete_model", { name: "a.safetensors" }],
      ["plugin:http|fetch_send", { rid: 3 }],
    ]);
  });

  it("sends a call held as a value as it was made", async () => {
    const nativeInvoke = vi.fn(async () => null);
    window.ombrevia = { invoke: nativeInvoke, listen: vi.fn() };

    expect(commandCall("start_comfyui")).toEqual({ command: "start_comfyui" });
    await invokeCall(commandCall("start_comfyui"));
    await invokeCall(commandCall("start_comfyui", { args: "--lowvram" }));
    expect(nativeInvoke.mock.calls).toEqual([
      ["start_comfyui", {}],
      ["start_comfyui", { args: "--lowvram" }],
    ]);
  });

  it("hands the native rejection to the caller", async () => {
    window.ombrevia = { invoke: () => Promise.reject("engine not found"), listen: vi.fn() };
    await expect(invoke("start_comfyui")).rejects.toBe("engine not found");
  });

  it("emits through the event plug-in", async () => {
    const nativeInvoke = vi.fn(async () => null);
    window.ombrevia = { invoke: nativeInvoke, listen: vi.fn() };

    await emit("engine-progress", 42);
    expect(nativeInvoke).toHaveBeenCalledWith("plugin:event|emit", { event: "engine-progress", payload: 42 });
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

    const seen: OmbreviaEvent<string>[] = [];
    const unlisten = await listen("engine-stdout", (e) => seen.push(e));
    deliver({ event: "engine-stdout", payload: "a line" });
    unlisten();

    expect(seen).toEqual([{ event: "engine-stdout", payload: "a line" }]);
    expect(stop).toHaveBeenCalledOnce();
  });
});

describe("the event map types the bridge", () => {
  it("refuses a name or payload it does not list", async () => {
    const nativeListen = vi.fn(async (_event: string, _handler: unknown) => () => {});
    window.ombrevia = { invoke: vi.fn(async () => null), listen: nativeListen };
    // @ts-expect-error not an event of the map
    void listen("engine-stdot", () => {});
    // @ts-expect-error the status event carries an engine status, not a number
    void listen("engine-status-changed", (e: OmbreviaEvent<number>) => e);
    // @ts-expect-error a percentage is a number
    void emit("engine-progress", "50");
    // @ts-expect-error not an event of the map
    void emit("engine-progres", 50);
    // The checks are the compiler's; at run time the calls pass through unchanged.
    await Promise.resolve();
    expect(nativeListen.mock.calls.map(([event]) => event)).toEqual(["engine-stdot", "engine-status-changed"]);
  });
});
