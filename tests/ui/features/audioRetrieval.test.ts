import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Failure, fakeBridge, type FakeBridge } from "../fakeBridge";
import { RUN_PREFIX, finishedRun, recordingScreen, runToEnd } from "./retrievalHarness";


const wav = { filename: "MusicGen_1700000000000_00001_.wav", subfolder: "audio", type: "output" };
const withOutputs = (outputs: unknown) => ({ p1: { outputs } });
const noEntry = {};
const noAudio = withOutputs({ "9": { images: [{ filename: "x.png", subfolder: "", type: "output" }, wav] } });
const M = RUN_PREFIX.music;
const V = RUN_PREFIX.voice;

let bridge: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers();
  bridge = fakeBridge().answer("save_to_history", null);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const errors = (logs: Array<[string, string | undefined]>) => logs.filter(([, level]) => level === "error").map(([t]) => t);

describe("the audio retrieval", () => {
  it("spaces its attempts 2 s apart and takes the audio entry of the engine's history", async () => {
    bridge
      .answer("get_comfyui_history", noEntry, withOutputs({}), withOutputs({ "2": { audio: [wav] } }))
      .answer("get_comfyui_image", "data:audio/wav;base64,AAAA");
    const { seen, ports, texts } = recordingScreen("music");
    finishedRun("music", "p1", ports);
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf("get_comfyui_history")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1999);
    expect(bridge.callsOf("get_comfyui_history")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.callsOf("get_comfyui_history")).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(2000);

    expect(bridge.callsOf("get_comfyui_history").map((c) => c.args)).toEqual(Array(3).fill({ promptId: "p1" }));
    expect(bridge.callsOf("get_comfyui_image")[0].args).toEqual({ filename: wav.filename, subfolder: "audio", imageType: "output" });
    expect(bridge.callsOf("get_latest_output").map((c) => c.args)).toEqual([{ prefix: M }]);
    expect(seen.results).toEqual(["data:audio/wav;base64,AAAA"]);
    expect(seen.statuses).toEqual(["fetching"]);
    expect(texts()).toEqual([
      "Music generation finished (WS). Fetching audio for prompt p1...",
      "[fetchAudio] ComfyUI outputs keys: []",
      "[fetchAudio] outputs detail: {}",
      "[fetchAudio] No output in history API. Trying disk fallback...",
      "Disk fetch fallback failed: get_latest_output is not available yet",
      '[fetchAudio] ComfyUI outputs keys: ["2"]',
      `[fetchAudio] outputs detail: ${JSON.stringify({ "2": { audio: [wav] } })}`,
      `[fetchAudio] Found audio in node 2.audio: ${wav.filename}`,
      "Music fetched successfully!",
    ]);
    expect(bridge.callsOf("save_to_history")[0].args).toEqual({
      item: expect.objectContaining({ id: "p1", audio_url: "data:audio/wav;base64,AAAA", item_type: "music" }),
    });
    expect([seen.saved, seen.finished]).toEqual([1, 1]);
  });

  it.each([
    ["an upper-case extension", { "5": { audio: [{ ...wav, filename: "VoiceGen_1.WAV" }] } }, "VoiceGen_1.WAV"],
    ["the first audio list among several nodes", { "1": { text: ["hi"] }, "7": { clips: [{ filename: "a.flac" }] }, "8": { audio: [wav] } }, "a.flac"],
  ])("finds %s", async (_case, outputs, filename) => {
    bridge.answer("get_comfyui_history", withOutputs(outputs)).answer("get_comfyui_image", "data:audio/x;base64,");
    const { seen, ports, texts } = recordingScreen("voice");
    finishedRun("voice", "p1", ports);
    await runToEnd(seen);
    expect(bridge.callsOf("get_comfyui_image")[0].args.filename).toBe(filename);
    expect(texts().slice(1)).toEqual(["Voice fetched successfully!"]);
  });

  it.each([
    // case, feature, prompt id, history answers, disk answers, history reads, disk reads, waits, result, last lines
    ["music: no audio in the history, clip on disk", "music", "p1", [noAudio], ["data:m"], 1, [M], 0, "data:m", ["Music fetched successfully from disk!"]],
    ["voice: no audio in the history, clip on disk", "voice", "p1", [noAudio], ["data:v"], 1, [V], 0, "data:v", ["Voice fetched from disk!"]],
    ["music without a prompt id: disk only, found on the second attempt", "music", "", [], [new Failure("none yet"), "data:m"], 0, [M, M], 1, "data:m", ["Music fetched successfully from disk!"]],
    ["voice without a prompt id: disk at once", "voice", "", [], ["data:v"], 0, [V], 0, "data:v", ["No promptId provided. Trying disk fallback immediately...", "Voice fetched from disk!"]],
    ["voice without a prompt id: disk fails", "voice", "", [], [new Failure("empty")], 0, [V], 0, null, ["Failed to fetch audio: No promptId and disk fallback failed: empty"]],
    ["music: five attempts without audio or file", "music", "p1", [noAudio], [new Failure("no file")], 5, Array(5).fill(M), 4, null, ["Disk fetch fallback failed: no file", "No audio output found in history or on disk."]],
    ["voice: five attempts without audio or file end silently", "voice", "p1", [noAudio], [new Failure("no file")], 5, Array(5).fill(V), 4, null, ["Trying disk fallback for voice...", "Disk fetch failed: no file"]],
    ["music: never a history entry", "music", "p1", [noEntry], [], 5, [], 4, null, ["Failed to fetch audio: Error: No output history found in ComfyUI for this prompt."]],
    ["music: the history read fails every time", "music", "p1", [new Failure("engine down")], [], 5, [], 4, null, ["Failed to fetch audio: engine down"]],
    ["voice: never a history entry, clip on disk", "voice", "p1", [noEntry], ["data:v"], 5, [V], 4, "data:v", ["No history entry found after retries. Trying disk fallback...", "Voice fetched from disk (fallback)!"]],
    ["voice: never a history entry, both disk look-ups fail", "voice", "p1", [noEntry], [new Failure("d1"), new Failure("d2")], 5, [V, V], 4, null, [
      "No history entry found after retries. Trying disk fallback...",
      "History API failed: Error: No output history found and disk fallback failed: d1. Trying disk fallback...",
      "Failed to fetch audio: Error: No output history found and disk fallback failed: d1 (Disk fallback also failed: d2)",
    ]],
    ["voice: the history read fails every time, clip on disk", "voice", "p1", [new Failure("engine down")], ["data:v"], 5, [V], 4, "data:v", [
      "History API failed: engine down. Trying disk fallback...",
      "Voice fetched from disk (fallback)!",
    ]],
  ] as const)(
    "%s",
    async (_case, feature, promptId, history, disk, historyReads, diskPrefixes, waits, result, lastLines) => {
      if (history.length) bridge.answer("get_comfyui_history", ...history);
      if (disk.length) bridge.answer("get_latest_output", ...disk);
      const { seen, ports, texts } = recordingScreen(feature);
      finishedRun(feature, promptId, ports);
      expect(await runToEnd(seen)).toBe(waits);
      expect(bridge.callsOf("get_comfyui_history")).toHaveLength(historyReads);
      expect(bridge.callsOf("get_latest_output").map((c) => c.args.prefix)).toEqual(diskPrefixes);
      expect(seen.results).toEqual(result ? [result] : []);
      expect(texts().slice(-lastLines.length)).toEqual(lastLines);
      expect(bridge.callsOf("save_to_history").map((c) => (c.args.item as { id: string }).id)).toEqual(result ? [promptId] : []);
      expect(seen.finished).toBe(1);
    },
  );

  it("writes the final failures at level error and the disk misses at level info", async () => {
    bridge.answer("get_comfyui_history", noAudio).answer("get_latest_output", new Failure("no file"));
    const { seen, ports } = recordingScreen("music");
    finishedRun("music", "p1", ports);
    await runToEnd(seen);
    expect(errors(seen.logs)).toEqual(["No audio output found in history or on disk."]);
    expect(seen.logs.filter(([t]) => t.startsWith("Disk fetch fallback failed")).map(([, l]) => l)).toEqual(Array(5).fill("info"));
  });

  it("runs once while completion reports keep coming", async () => {
    bridge.answer("get_comfyui_history", noEntry, withOutputs({ "2": { audio: [wav] } })).answer("get_comfyui_image", "data:a");
    const { seen, ports } = recordingScreen("music");
    const run = finishedRun("music", "p1", ports);
    run.dispatch({ type: "ws", message: { type: "executing", data: { node: null, prompt_id: "p1" } } });
    run.dispatch({ type: "log", line: "Prompt executed in 2 s" });
    await runToEnd(seen);
    expect(seen.statuses).toEqual(["fetching"]);
    expect(bridge.callsOf("get_comfyui_history")).toHaveLength(2);
    expect(bridge.callsOf("save_to_history")).toHaveLength(1);
  });

  it("keeps the shown clip when the history save fails", async () => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.answer("get_comfyui_history", withOutputs({ "2": { audio: [wav] } })).answer("get_comfyui_image", "data:a")
      .answer("save_to_history", new Failure("disk full"));
    const { seen, ports } = recordingScreen("voice");
    finishedRun("voice", "p1", ports);
    await runToEnd(seen);
    expect(seen.results).toEqual(["data:a"]);
    expect(seen.saved).toBe(0);
    expect(consoleError).toHaveBeenCalledWith("Failed to save voice history:", "disk full");
  });
});
