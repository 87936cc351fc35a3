import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeBridge, settle, type FakeBridge } from "./fakeBridge";
import { mountScreen } from "./screenHarness";
import type { FeatureId, WorkflowGraph } from "../../../ui/src/features/types";

vi.mock("../../../ui/src/lib/bridge", () => ({ invoke: vi.fn(), listen: vi.fn(), emit: vi.fn() }));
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
    expect(resultElement(feature)).toHaveAttribute("src", `data:${feature};base64,AAAA`);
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
    expect(["comfyui-ws-message", "engine-stdout", "engine-stderr", "download-progress"].map(bridge.listeners)).toEqual([0, 0, 0, 0]);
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
