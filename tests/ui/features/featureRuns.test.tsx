import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Failure, fakeBridge, settle, type FakeBridge } from "../fakeBridge";
import { mountScreen } from "./screenHarness";
import type { FeatureId, WorkflowGraph } from "../../../ui/src/featureScreen/types";
import { save } from "../../../ui/src/lib/plugins";
import { shownSource } from "../shownSource";

vi.mock("../../../ui/src/lib/plugins", () => ({
  openUrl: vi.fn(async () => {}),
  save: vi.fn(async () => null),
  outsideAddresses: () => ({ modelCatalogue: "https://catalogue.test", modelHub: "https://hub.test", translator: "https://translate.test" }),
}));

const NOW = 1_700_000_000_000;
const outputs: Record<FeatureId, unknown> = {
  music: { "2": { audio: [{ filename: "MusicGen_00001_.wav", subfolder: "", type: "output" }] } },
  voice: { "3": { audio: [{ filename: "VoiceGen_1_00001_.wav", subfolder: "audio", type: "output" }] } },
  video: { "8": { gifs: [{ filename: "VideoGen_1_00001.mp4", subfolder: "", type: "output" }] } },
};

let bridge: FakeBridge;
let releaseFile: () => void;

function readyBridge(feature: FeatureId) {
  localStorage.setItem(`${feature}_setup_done`, "true");
  return fakeBridge()
    .answer("check_node_registered", true)
    .answer("check_extension_installed", true)
    .answer(`check_${feature}_model_ready`, true)
    .answer("send_prompt", { prompt_id: "p1", number: 3 })
    .answer("get_comfyui_history", { p1: { outputs: outputs[feature] } })
    // The file arrives only when the test says so, so later reports meet a retrieval in progress.
    .answer("get_comfyui_image", () => new Promise((resolve) => (releaseFile = () => resolve(`data:${feature};base64,AAAA`))))
    .answer("save_to_history", null);
}

async function generate(feature: FeatureId, prompt = "a prompt") {
  fireEvent.change(screen.getByPlaceholderText(`${feature}.prompt_placeholder`), { target: { value: prompt } });
  fireEvent.click(screen.getByText(`${feature}.generate`));
  await settle();
}

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const finished = { type: "executing", data: { node: null, prompt_id: "p1" } };
const resultElement = (feature: FeatureId) => document.querySelector(feature === "video" ? "video" : "audio");

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers({ now: NOW });
  releaseFile = () => {
    throw new Error("no output file was asked for");
  };
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("one retrieval per completion", () => {
  it.each([
    ["music", ["ws", "log"]],
    ["music", ["log", "ws"]],
    ["voice", ["ws", "log", "safety"]],
    ["voice", ["safety", "log", "ws"]],
    ["video", ["ws", "log"]],
    ["video", ["log", "ws"]],
  ] as const)("%s reported by %j stores one history item", async (feature, reports) => {
    bridge = readyBridge(feature);
    const { props } = mountScreen(feature);
    await settle();
    await generate(feature);
    for (const report of reports) {
      if (report === "ws") bridge.fire("comfyui-ws-message", finished);
      if (report === "log") bridge.fire("engine-stdout", "Prompt executed in 4.21 seconds");
      if (report === "safety") await advance(1000);
      await settle();
    }
    releaseFile();
    await settle();
    await advance(1000);

    expect(bridge.callsOf("get_comfyui_image")).toHaveLength(1);
    expect(bridge.callsOf("save_to_history")).toHaveLength(1);
    expect(props.onHistorySaved).toHaveBeenCalledTimes(1);
    await settle();
    expect(await shownSource(resultElement(feature))).toBe(`data:${feature};base64,AAAA`);
    expect(screen.getByText(`${feature}.generate`).closest("button")).toBeEnabled();
  });

  it("fetches a voice run through the safety check alone, one second after the answer", async () => {
    bridge = readyBridge("voice");
    const { lines } = mountScreen("voice");
    await settle();
    await generate("voice");
    await advance(999);
    expect(bridge.callsOf("get_comfyui_history")).toHaveLength(0);
    await advance(1);
    releaseFile();
    await settle();
    expect(lines()).toContain("Found finished voice generation in history during safety check.");
    expect(bridge.callsOf("get_comfyui_history")).toHaveLength(2);
    expect(bridge.callsOf("save_to_history")).toHaveLength(1);
  });

  it("a video completion of another prompt does not end the run", async () => {
    bridge = readyBridge("video");
    mountScreen("video");
    await settle();
    await generate("video");
    bridge.fire("comfyui-ws-message", { type: "executing", data: { node: null, prompt_id: "someone-else" } });
    await settle();
    expect(bridge.callsOf("get_comfyui_history")).toHaveLength(0);
    expect(document.getElementById("video-generate-button")).toBeDisabled();
  });

  it.each(["music", "voice", "video"] as const)("%s: after unmounting, nothing is tracked any more", async (feature) => {
    bridge = readyBridge(feature);
    const view = mountScreen(feature);
    await settle();
    await generate(feature);
    view.unmount();
    // The page's subscription stays; the screen no longer hears it.
    bridge.fire("comfyui-ws-message", finished);
    bridge.fire("engine-stdout", "Prompt executed in 1.00 seconds");
    bridge.fire("engine-stderr", "Prompt executed in 1.00 seconds");
    await advance(2000);
    expect(bridge.callsOf("get_comfyui_history")).toHaveLength(0);
  });
});

describe("history items", () => {
  it.each([
    ["music", { id: "p1", prompt: "a prompt", negative_prompt: "", timestamp: NOW, image_url: "", width: 0, height: 0, audio_url: "data:music;base64,AAAA", item_type: "music" }],
    ["voice", { id: "p1", prompt: "a prompt", negative_prompt: "A female speaker with a clear and calm voice.", timestamp: NOW, image_url: "", width: 0, height: 0, audio_url: "data:voice;base64,AAAA", item_type: "voice" }],
    ["video", { id: `video_${NOW}`, prompt: "edited later", negative_prompt: "", timestamp: NOW, image_url: "", width: 512, height: 512, video_url: "data:video;base64,AAAA", item_type: "video" }],
  ] as const)("%s keeps what was sent (video: the prompt area at saving)", async (feature, item) => {
    bridge = readyBridge(feature);
    mountScreen(feature);
    await settle();
    await generate(feature);
    fireEvent.change(screen.getByPlaceholderText(`${feature}.prompt_placeholder`), { target: { value: "edited later" } });
    bridge.fire("comfyui-ws-message", finished);
    await settle();
    releaseFile();
    await settle();
    expect(bridge.callsOf("save_to_history")[0].args).toEqual({ item });
  });
});

describe("saving a clip", () => {
  async function clipShown(feature: "music" | "voice") {
    bridge = readyBridge(feature);
    const view = mountScreen(feature);
    await settle();
    await generate(feature);
    bridge.fire("comfyui-ws-message", finished);
    await settle();
    releaseFile();
    await settle();
    vi.mocked(save).mockResolvedValueOnce(`/home/u/${feature}.wav`);
    return view;
  }

  it.each([
    ["music", ["Saved music to: /home/u/music.wav"]],
    ["voice", []],
  ] as const)("%s writes the clip to the chosen path and logs %j", async (feature, logged) => {
    const { lines } = await clipShown(feature);
    bridge.answer("write_base64_to_file", null);
    fireEvent.click(screen.getByText(`${feature}.download`));
    await settle();
    expect(save).toHaveBeenLastCalledWith({
      filters: [{ name: "Audio", extensions: ["wav"] }],
      defaultPath: `generated_${feature}_${NOW}.wav`,
    });
    expect(bridge.callsOf("write_base64_to_file").map((call) => call.args)).toEqual([
      { base64Data: `data:${feature};base64,AAAA`, path: `/home/u/${feature}.wav` },
    ]);
    expect(lines().filter((line) => line.startsWith("Saved"))).toEqual(logged);
  });

  const denied = "Permission denied (os error 13)";
  const refused = "dialog.save not allowed by ACL";
  it.each([
    ["music", "write", denied, [[`Failed to save: ${denied}`, "error"]]],
    ["music", "dialog", refused, [[`Failed to save: ${refused}`, "error"]]],
    ["voice", "write", denied, []],
    ["voice", "dialog", refused, []],
  ] as const)("%s tells of a failed %s in an alert and on the console, and music also in the log", async (feature, failing, error, logged) => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    const { props } = await clipShown(feature);
    if (failing === "write") bridge.answer("write_base64_to_file", new Failure(error));
    else vi.mocked(save).mockReset().mockRejectedValueOnce(error);
    fireEvent.click(screen.getByText(`${feature}.download`));
    await settle();
    expect(consoleError).toHaveBeenCalledWith("Failed to save:", error);
    expect(alert).toHaveBeenCalledWith(`Failed to save: ${error}`);
    expect(props.addLog.mock.calls.filter(([text]) => String(text).includes("Failed to save"))).toEqual(logged);
  });
});

describe("a run in progress", () => {
  it.each([
    ["music", [], "music.generating (music.generating_initial)"],
    ["music", ["  45%|####   | 9/20"], "music.generating (45%)"],
    ["music", ["Loading weights: 100%"], "app.preparing (app.engine_preparing)"],
    ["voice", [], "voice.generating (0%)"],
    ["voice", ["Fetching 3 files"], "app.preparing (app.engine_preparing)"],
    ["voice", ["Fetching 3 files", " 60%|######"], "voice.generating (60%)"],
    ["video", [" 30%|###"], "video.generating (30%)"],
    ["video", ["Loading weights"], "video.generating (0%)"],
  ] as const)("%s after the lines %j reads %j", async (feature, logLines, label) => {
    bridge = readyBridge(feature);
    mountScreen(feature);
    await settle();
    await generate(feature);
    for (const line of logLines) bridge.fire("engine-stderr", line);
    expect(screen.getByRole("button", { name: label })).toBeDisabled();
  });

  it.each(["music", "voice", "video"] as const)("%s ends on an execution error without a retrieval", async (feature) => {
    bridge = readyBridge(feature);
    const { props } = mountScreen(feature);
    await settle();
    await generate(feature);
    bridge.fire("comfyui-ws-message", { type: "execution_error", data: { prompt_id: "p1", exception_message: "OOM" } });
    bridge.fire("comfyui-ws-message", finished);
    await advance(2000);
    expect(props.addLog).toHaveBeenCalledWith("Operation failed: OOM", "error");
    expect(bridge.callsOf("get_comfyui_history")).toHaveLength(0);
    expect(screen.getByText(`${feature}.generate`).closest("button")).toBeEnabled();
  });
});

describe("the music generation", () => {
  const slider = () => document.getElementById("music-duration-input") as HTMLInputElement;

  it("offers 5, 10, ... 60 seconds, starting at 10", async () => {
    bridge = readyBridge("music");
    mountScreen("music");
    await settle();
    expect([slider().min, slider().max, slider().step, slider().value]).toEqual(["5", "60", "5", "10"]);
  });

  it.each([
    ["60", 60],
    ["300", 60],
    ["35", 35],
  ])("a slider moved to %s sends %s seconds", async (moved, sent) => {
    bridge = readyBridge("music");
    mountScreen("music");
    await settle();
    fireEvent.change(slider(), { target: { value: moved } });
    expect(screen.getByText(`${sent}music.duration_unit`)).toBeInTheDocument();
    await generate("music");
    const graph = bridge.callsOf("send_prompt")[0].args.prompt as WorkflowGraph;
    expect(graph["1"].inputs.duration).toBe(sent);
  });
});

describe("the video generation", () => {
  it("sends the chosen size, steps and guidance with a run prefix, and falls back to that prefix", async () => {
    bridge = readyBridge("video").answer("get_comfyui_history", { p1: { outputs: {} } }).answer("get_latest_output", "data:disk");
    mountScreen("video");
    await settle();
    fireEvent.change(document.getElementById("video-steps-input")!, { target: { value: "12" } });
    fireEvent.change(document.getElementById("video-cfg-input")!, { target: { value: "7" } });
    fireEvent.change(screen.getByRole("combobox"), { target: { value: "3" } });
    expect(screen.getByText("7.0")).toBeInTheDocument();
    expect(screen.getByRole("option", { name: "256x256 (Low-Res)" })).toBeInTheDocument();
    await generate("video");
    const graph = bridge.callsOf("send_prompt")[0].args.prompt as WorkflowGraph;
    expect(graph["3"].inputs).toEqual({ width: 256, height: 256, batch_size: 16 });
    expect(graph["6"].inputs).toMatchObject({ steps: 12, cfg: 7 });
    expect(graph["8"].inputs.filename_prefix).toBe(`VideoGen_${NOW}`);
    bridge.fire("engine-stdout", "Prompt executed in 9 s");
    await settle();
    expect(bridge.callsOf("get_latest_output").map((c) => c.args)).toEqual([{ prefix: `VideoGen_${NOW}` }]);
  });
});

describe("completion belongs to the current prompt", () => {
  it.each(["music", "voice", "video"] as const)("%s: an image run queued before it ends first; the run waits for its own", async (feature) => {
    let ours = false;
    bridge = readyBridge(feature).answer("get_comfyui_history", (args) =>
      args.promptId === "p1" && ours ? { p1: { outputs: outputs[feature] } } : {},
    );
    const { props } = mountScreen(feature);
    await settle();
    await generate(feature);
    // The image run's line and final message; our prompt is not in the history yet.
    bridge.fire("engine-stdout", "Prompt executed in 1.50 seconds");
    bridge.fire("comfyui-ws-message", { type: "executing", data: { node: null, prompt_id: "img-1" } });
    await settle();
    await advance(feature === "voice" ? 1000 : 0); // the voice safety check finds nothing either
    await advance(10_000);
    expect(bridge.callsOf("get_comfyui_history").map((c) => c.args.promptId)).toEqual(feature === "voice" ? ["p1", "p1"] : ["p1"]);
    expect(bridge.callsOf("get_comfyui_image")).toHaveLength(0);
    expect(props.addLog.mock.calls.filter(([l]) => String(l).includes("generation finished"))).toEqual([]);

    ours = true;
    bridge.fire("engine-stdout", "Prompt executed in 3.10 seconds");
    await settle();
    releaseFile();
    await settle();
    expect(props.addLog).toHaveBeenCalledWith(
      `${feature[0].toUpperCase()}${feature.slice(1)} generation finished (Log). Fetching ${feature === "video" ? "video" : "audio"} for prompt p1...`,
      undefined,
    );
    expect(bridge.callsOf("save_to_history").map((c) => (c.args.item as { id: string }).id)).toEqual([feature === "video" ? `video_${Date.now()}` : "p1"]);
    await settle();
    expect(await shownSource(resultElement(feature))).toBe(`data:${feature};base64,AAAA`);
  });

  it.each(["music", "voice"] as const)("%s: two runs in a row store their own clips, each disk fall-back asking for its own prefix", async (feature) => {
    const T2 = NOW + 60_000;
    bridge = readyBridge(feature)
      .answer("send_prompt", { prompt_id: "p1" }, { prompt_id: "p2" })
      // The second run's history never names its clip: the disk fall-back must take its own file.
      .answer("get_comfyui_history", (args) => (args.promptId === "p1" ? { p1: { outputs: outputs[feature] } } : { p2: { outputs: {} } }))
      .answer("get_comfyui_image", `data:${feature};base64,FIRST`)
      .answer("get_latest_output", (args) => (args.prefix === `${feature === "music" ? "MusicGen" : "VoiceGen"}_${T2}` ? `data:${feature};base64,SECOND` : new Failure("another run's file")));
    mountScreen(feature);
    await settle();
    await generate(feature, "first run");
    bridge.fire("comfyui-ws-message", { type: "executing", data: { node: null, prompt_id: "p1" } });
    await settle();
    await advance(2000);
    expect(screen.getByText(`${feature}.generate`).closest("button")).toBeEnabled();

    vi.setSystemTime(T2);
    await generate(feature, "second run");
    bridge.fire("comfyui-ws-message", { type: "executing", data: { node: null, prompt_id: "p2" } });
    await settle();
    await advance(2000);

    const graphs = bridge.callsOf("send_prompt").map((c) => c.args.prompt as WorkflowGraph);
    const prefixes = graphs.map((g) => (feature === "music" ? g["2"].inputs.filename : g["3"].inputs.filename_prefix));
    const base = feature === "music" ? "MusicGen" : "VoiceGen";
    expect(prefixes).toEqual([`${base}_${NOW}`, `${base}_${T2}`]);
    expect(bridge.callsOf("get_latest_output").map((c) => c.args.prefix)).toEqual([`${base}_${T2}`]);
    expect(bridge.callsOf("save_to_history").map((c) => {
      const item = c.args.item as { id: string; prompt: string; audio_url: string };
      return [item.id, item.prompt, item.audio_url];
    })).toEqual([
      ["p1", "first run", `data:${feature};base64,FIRST`],
      ["p2", "second run", `data:${feature};base64,SECOND`],
    ]);
  });

  it.each(["music", "voice", "video"] as const)("%s: an error filed in the engine's history shows its text", async (feature) => {
    bridge = readyBridge(feature).answer("get_comfyui_history", {
      p1: { outputs: {}, status: { status_str: "error", completed: false, messages: [["execution_error", { prompt_id: "p1", exception_message: "e2e sampler failure" }]] } },
    });
    const { props } = mountScreen(feature);
    await settle();
    await generate(feature);
    bridge.fire("engine-stderr", "!!! Exception during processing !!! e2e sampler failure");
    bridge.fire("engine-stdout", "Prompt executed in 0.20 seconds");
    await settle();
    await advance(2000);
    expect(props.addLog.mock.calls.filter(([, level]) => level === "error")).toEqual([["Operation failed: e2e sampler failure", "error"]]);
    expect(bridge.callsOf("get_comfyui_image")).toHaveLength(0);
    expect(screen.getByText(`${feature}.generate`).closest("button")).toBeEnabled();
  });
});
