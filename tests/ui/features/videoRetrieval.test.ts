import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Failure, fakeBridge, type FakeBridge } from "../fakeBridge";
import { finishedRun, recordingScreen, runToEnd } from "./retrievalHarness";


const mp4 = { filename: "VideoGen_1700000000000_00001.mp4", subfolder: "", type: "output" };

let bridge: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers();
  bridge = fakeBridge().answer("save_to_history", null);
});
afterEach(() => vi.useRealTimers());

describe("the video retrieval", () => {
  it.each([
    [
      "the first gifs list of the history",
      { p1: { outputs: { "3": { images: [{ filename: "f.png" }] }, "8": { gifs: [mp4, { filename: "b.mp4" }] }, "9": { gifs: [{ filename: "c.mp4" }] } } } },
      [],
      "a cat",
      { image: mp4, disk: false },
      ["Video fetched successfully!", "Video saved to history!"],
    ],
    [
      "no gifs list: the run's own files on disk",
      { p1: { outputs: { "8": { images: [{ filename: "f.png" }] } } } },
      ["data:video/mp4;base64,DISK"],
      "a cat",
      { image: null, disk: true },
      ["No video output in history. Trying disk fallback...", "Video fetched successfully from disk!", "Video saved to history (disk fallback)!"],
    ],
    [
      "a first gifs entry that names no file: the disk",
      { p1: { outputs: { "8": { gifs: [5, mp4] } } } },
      ["data:video/mp4;base64,DISK"],
      "a cat",
      { image: null, disk: true },
      ["No video output in history. Trying disk fallback...", "Video fetched successfully from disk!", "Video saved to history (disk fallback)!"],
    ],
    [
      "a failed history read: the disk",
      new Failure("connection refused"),
      ["data:video/mp4;base64,DISK"],
      "a cat",
      { image: null, disk: true },
      ["Failed to fetch video via history: connection refused", "No video output in history. Trying disk fallback...", "Video fetched successfully from disk!", "Video saved to history (disk fallback)!"],
    ],
    [
      "an emptied prompt area: no disk look-up",
      {},
      [],
      "",
      { image: null, disk: false },
      ["No active prompt found, skipping disk fetch fallback."],
    ],
    [
      "nothing on disk either",
      {},
      [new Failure("No output found with prefix VideoGen_1700000000000")],
      "a cat",
      { image: null, disk: true },
      ["No video output in history. Trying disk fallback...", "Disk fetch fallback failed: No output found with prefix VideoGen_1700000000000"],
    ],
  ] as const)("%s", async (_case, history, disk, prompt, expected, lines) => {
    bridge.answer("get_comfyui_history", history).answer("get_comfyui_image", "data:video/mp4;base64,HIST");
    if (disk.length) bridge.answer("get_latest_output", ...disk);
    const { seen, ports, texts } = recordingScreen("video", prompt);

    finishedRun("video", "p1", ports);
    // One read, no waits and no retries.
    expect(await runToEnd(seen)).toBe(0);

    expect(vi.getTimerCount()).toBe(0);
    expect(bridge.callsOf("get_comfyui_history").map((c) => c.args)).toEqual([{ promptId: "p1" }]);
    expect(bridge.callsOf("get_comfyui_image").map((c) => c.args)).toEqual(
      expected.image ? [{ filename: mp4.filename, subfolder: "", imageType: "output" }] : [],
    );
    expect(bridge.callsOf("get_latest_output").map((c) => c.args)).toEqual(
      expected.disk ? [{ prefix: "VideoGen_1700000000000" }] : [],
    );
    expect(texts()).toEqual(["Video generation finished (WS). Fetching video for prompt p1...", ...lines]);
    expect(bridge.callsOf("save_to_history").map((c) => (c.args.item as { video_url: string }).video_url)).toEqual(seen.results);
    expect(seen.finished).toBe(1);
  });

  it.each([
    ["Failed to fetch video via history: connection refused", "info"],
    ["Disk fetch fallback failed: none", "error"],
  ])("logs %j at level %s", async (line, level) => {
    bridge.answer("get_comfyui_history", new Failure("connection refused")).answer("get_latest_output", new Failure("none"));
    const { seen, ports } = recordingScreen("video", "a cat");
    finishedRun("video", "p1", ports);
    await runToEnd(seen);
    expect(seen.logs).toContainEqual([line, level]);
  });

  it("keeps the clip and reports a failed history save at level error", async () => {
    bridge
      .answer("get_comfyui_history", { p1: { outputs: { "8": { gifs: [mp4] } } } })
      .answer("get_comfyui_image", "data:v")
      .answer("save_to_history", new Failure("disk full"));
    const { seen, ports } = recordingScreen("video", "a cat");
    finishedRun("video", "p1", ports);
    await runToEnd(seen);
    expect(seen.results).toEqual(["data:v"]);
    expect(seen.saved).toBe(0);
    expect(seen.logs.slice(1)).toEqual([
      ["Video fetched successfully!", undefined],
      ["Failed to save video to history: disk full", "error"],
    ]);
    expect(bridge.callsOf("get_latest_output")).toHaveLength(0);
  });
});
