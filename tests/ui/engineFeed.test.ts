import { beforeEach, describe, expect, it, vi } from "vitest";
import { EngineFeed, type EngineWatcher } from "../../ui/src/supervision/engineFeed";
import type { EventName } from "../../ui/src/lib/events";
import { fakeBridge, settle, type FakeBridge } from "./fakeBridge";

let fake: FakeBridge;

beforeEach(() => {
  fake = fakeBridge();
});

/** A watcher that writes down what it hears, tagged with its name. */
function recorder(name: string, heard: string[]): EngineWatcher {
  return {
    status: (status) => heard.push(`${name} status ${JSON.stringify(status)}`),
    line: (text) => heard.push(`${name} line ${text}`),
    message: (message) => heard.push(`${name} message ${message.type}`),
    downloadProgress: (progress) => heard.push(`${name} download ${progress.percentage}`),
  };
}

describe("the engine feed", () => {
  it.each([
    ["engine-status-changed", "Ready", "status \"Ready\""],
    ["engine-stdout", "a line", "line a line"],
    ["engine-stderr", "an error line", "line an error line"],
    ["comfyui-ws-message", { type: "executing", data: { node: null } }, "message executing"],
    ["download-progress", { model_id: 1, total: 10, downloaded: 5, percentage: 50 }, "download 50"],
  ] as [EventName, unknown, string][])("hands %s on to every watcher, in the order of watching", async (event, payload, heard) => {
    const feed = new EngineFeed();
    const lines: string[] = [];
    feed.watch(recorder("first", lines));
    feed.watch(recorder("second", lines));
    feed.open();
    await settle();
    fake.fire(event, payload);
    expect(lines).toEqual([`first ${heard}`, `second ${heard}`]);
  });

  it("subscribes once however many watch, and a reopening leaves one subscription", async () => {
    const feed = new EngineFeed();
    feed.watch({});
    feed.watch({});
    feed.open();
    feed.open();
    await settle();
    expect(fake.listeners("comfyui-ws-message")).toBe(1);
  });

  it("drops a handler of an earlier subscription that fires before its removal went through", async () => {
    const feed = new EngineFeed();
    const lines: string[] = [];
    feed.watch(recorder("w", lines));
    feed.open();
    await settle();
    feed.open();
    // The earlier handler is still with the bridge here.
    expect(fake.listeners("engine-stdout")).toBe(2);
    fake.fire("engine-stdout", "once");
    expect(lines).toEqual(["w line once"]);
  });

  it.each([
    ["closed", (feed: EngineFeed) => feed.close(), () => true],
    ["not live", () => {}, () => false],
  ])("hands nothing on when %s", async (_case, after, live) => {
    const feed = new EngineFeed(live);
    const lines: string[] = [];
    feed.watch(recorder("w", lines));
    feed.open();
    after(feed);
    fake.fire("engine-stdout", "late");
    await settle();
    fake.fire("engine-stdout", "later");
    expect(lines).toEqual([]);
  });

  it("stops handing on to a watcher that stopped watching, and a failing watcher stops no other", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const feed = new EngineFeed();
    const lines: string[] = [];
    feed.watch({
      line: () => {
        throw new Error("broken");
      },
    });
    const stop = feed.watch(recorder("gone", lines));
    feed.watch(recorder("kept", lines));
    feed.open();
    await settle();
    stop();
    fake.fire("engine-stdout", "x");
    expect(lines).toEqual(["kept line x"]);
    expect(error).toHaveBeenCalledWith("An engine event's handler failed:", new Error("broken"));
    error.mockRestore();
  });
});
