import { describe, expect, it, vi } from "vitest";
import { emit, invoke, invokeCall, invokePlugin, listen, type OmbreviaEvent } from "../../ui/src/lib/bridge";
import { commandCall } from "../../ui/src/lib/commands";

describe("bridge without the native side", () => {
  it.each([
    ["invoke", () => invoke("get_engine_status")],
    ["invokePlugin", () => invokePlugin("plugin:http|fetch_send", { rid: 1 })],
    ["listen", () => listen("engine-status-changed", () => {})],
    ["emit", () => emit("x")],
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
