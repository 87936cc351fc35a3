import { fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Failure, fakeBridge, settle, type FakeBridge } from "../fakeBridge";
import { mountScreen } from "./screenHarness";
import type { FeatureId, WorkflowGraph } from "../../../ui/src/featureScreen/types";

vi.mock("../../../ui/src/lib/plugins", () => ({
  openUrl: vi.fn(async () => {}),
  save: vi.fn(async () => null),
  outsideAddresses: () => ({ modelCatalogue: "https://catalogue.test", modelHub: "https://hub.test/", translator: "https://translate.test" }),
}));

let bridge: FakeBridge;

/** Extension present, models missing until the preparation ran. */
function notReady(feature: FeatureId, readiness: boolean[] = [false]) {
  return fakeBridge()
    .answer("check_node_registered", true)
    .answer("check_extension_installed", true)
    .answer(`check_${feature}_model_ready`, ...readiness)
    .answer("send_prompt", { prompt_id: "prep-1" })
    // The engine files the preparation in its history once it has run.
    .answer("get_comfyui_history", { "prep-1": { outputs: {}, status: { status_str: "success", completed: true } } })
    .answer("download_model", null)
    .answer("refresh_comfyui", null);
}

async function prepare() {
  fireEvent.click(screen.getByText("app.prepare_models"));
  await settle();
}

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe("prepareModels", () => {
  it.each([
    ["music", (g: WorkflowGraph) => [g["1"].inputs.text, g["1"].inputs.duration], ["test music", 5]],
    ["voice", (g: WorkflowGraph) => [g["2"].inputs.prompt, g["2"].inputs.description], ["test", "A speaker."]],
    [
      "video",
      (g: WorkflowGraph) => [g["4"].inputs.text, g["3"].inputs, g["6"].inputs.steps, g["6"].inputs.cfg, g["8"].inputs.filename_prefix],
      ["test", { width: 256, height: 256, batch_size: 8 }, 3, 1, "VideoGen"],
    ],
  ] as const)("sends the %s preparation graph", async (feature, pick, expected) => {
    bridge = notReady(feature, [false, true]);
    mountScreen(feature);
    await settle();
    await prepare();
    expect(pick(bridge.callsOf("send_prompt")[0].args.prompt as WorkflowGraph)).toEqual(expected);
    expect(screen.getByText("app.preparing_models").closest("button")).toBeDisabled();
  });

  it("downloads both video models before the send, reporting every 5 %", async () => {
    bridge = notReady("video", [false, false]);
    const { lines, models } = mountScreen("video");
    await settle();
    await prepare();

    // Whether the engine loaded the extensions is asked before anything is downloaded.
    expect(bridge.commands().slice(5)).toEqual([
      "check_node_registered", "check_node_registered",
      "check_video_model_ready", "download_model", "download_model", "refresh_comfyui", "send_prompt",
    ]);
    expect(bridge.callsOf("download_model").map((c) => c.args)).toEqual([
      {
        modelId: 2001,
        url: "https://hub.test/SG161222/Realistic_Vision_V6.0_B1_noVAE/resolve/main/Realistic_Vision_V6.0_NV_B1.safetensors",
        fileName: "realisticVisionV60B1_v51VAE.safetensors",
        subFolder: "checkpoints",
      },
      {
        modelId: 2002,
        url: "https://hub.test/guoyww/animatediff/resolve/main/v3_sd15_mm.ckpt",
        fileName: "v3_sd15_mm.ckpt",
        subFolder: "animatediff_models",
      },
    ]);
    expect(lines()).toEqual([
      "Downloading required video models...",
      "Downloading realisticVisionV60B1_v51VAE.safetensors (SD Checkpoint)...",
      "Downloading v3_sd15_mm.ckpt (AnimateDiff Motion Module)...",
      "All video models downloaded successfully.",
      "Starting video model preparation...",
    ]);

    for (const percentage of [0, 3, 5, 5, 7, 10]) {
      bridge.fire("download-progress", { model_id: 2001, total: 100, downloaded: percentage, percentage });
    }
    bridge.fire("download-progress", { model_id: 77, total: 100, downloaded: 50, percentage: 50 });
    expect(lines().slice(5)).toEqual([
      "Model download progress (2001): 0%",
      "Model download progress (2001): 5%",
      "Model download progress (2001): 10%",
    ]);
    // The page's download state followed each video download to its end: these events came late.
    expect(models.store.get().downloadProgress).toEqual({ 77: 50 });
    expect(screen.getByText("10% - Downloading...")).toBeInTheDocument();
    expect(screen.getByRole("progressbar")).toHaveStyle({ width: "10%" });
  });

  it("skips the video downloads and the refresh when the models are there", async () => {
    bridge = notReady("video", [false, true]);
    mountScreen("video");
    await settle();
    await prepare();
    expect(bridge.commands().slice(5)).toEqual([
      "check_node_registered", "check_node_registered", "check_video_model_ready", "send_prompt",
    ]);
  });

  it("goes on when the refresh after the downloads fails", async () => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    bridge = notReady("video").answer("refresh_comfyui", new Failure("refresh_comfyui is not available yet"));
    mountScreen("video");
    await settle();
    await prepare();
    expect(consoleError).toHaveBeenCalledWith("Failed to refresh ComfyUI:", "refresh_comfyui is not available yet");
    expect(bridge.callsOf("send_prompt")).toHaveLength(1);
  });

  it("stops hearing download progress when it unmounts during a preparation", async () => {
    bridge = notReady("video").answer("download_model", () => new Promise<null>(() => {}));
    const view = mountScreen("video");
    await settle();
    await prepare();
    view.unmount();
    bridge.fire("download-progress", { model_id: 2001, total: 100, downloaded: 5, percentage: 5 });
    expect(view.lines().filter((line) => line.startsWith("Model download progress"))).toEqual([]);
    // The page's own subscription outlives the screen, and its download state still follows.
    expect(view.models.store.get().downloadProgress).toEqual({ 2001: 5 });
  });

  it("ignores download progress while no preparation runs", async () => {
    bridge = notReady("video");
    const { lines } = mountScreen("video");
    await settle();
    bridge.fire("download-progress", { model_id: 2001, total: 100, downloaded: 5, percentage: 5 });
    expect(lines()).toEqual([]);
  });

  it("is refused while the engine is not ready", async () => {
    bridge = notReady("voice");
    mountScreen("voice", false);
    await settle();
    expect(screen.getByText("app.prepare_models").closest("button")).toBeDisabled();
  });
});

describe("a completed preparation", () => {
  it.each([
    // feature, reports, line, checks again, readiness on the re-check, view after
    ["music", ["ws", "log"], "Music models prepared successfully!", true, true, "music.generate"],
    ["voice", ["log", "ws"], "Voice models prepared successfully! (Triggered by engine log)", true, false, "app.setup_required"],
    ["video", ["log", "ws"], "Video models prepared successfully! (Triggered by engine log)", false, false, "video.generate"],
  ] as const)("of %s via %j logs %j once", async (feature, reports, line, checksAgain, readyAgain, view) => {
    bridge = notReady(feature, feature === "video" ? [false, true] : [false, readyAgain]);
    const { lines } = mountScreen(feature);
    await settle();
    await prepare();
    const checksBefore = bridge.callsOf(`check_${feature}_model_ready`).length;
    for (const report of reports) {
      if (report === "ws") bridge.fire("comfyui-ws-message", { type: "executing", data: { node: null, prompt_id: "prep-1" } });
      else bridge.fire("engine-stdout", "Prompt executed in 20.1 seconds");
      await settle();
    }

    expect(lines().filter((l) => l.includes("models prepared successfully"))).toEqual([line]);
    expect(bridge.callsOf(`check_${feature}_model_ready`).length - checksBefore).toBe(checksAgain ? 1 : 0);
    expect(localStorage.getItem(`${feature}_setup_done`)).toBe(view === "app.setup_required" ? null : "true");
    expect(screen.getByText(view)).toBeInTheDocument();
    // The log line is checked against the history; nothing is fetched.
    expect(bridge.callsOf("get_comfyui_history")).toHaveLength(reports[0] === "log" ? 1 : 0);
  });

  it.each(["music", "voice", "video"] as const)("of %s is not taken from another prompt's signals", async (feature) => {
    bridge = notReady(feature).answer("get_comfyui_history", {});
    const { lines } = mountScreen(feature);
    await settle();
    await prepare();
    bridge.fire("engine-stdout", "Prompt executed in 0.40 seconds");
    bridge.fire("comfyui-ws-message", { type: "executing", data: { node: null, prompt_id: "img-1" } });
    await settle();
    expect(lines().filter((l) => l.includes("models prepared successfully"))).toEqual([]);
    expect(screen.getByText("app.preparing_models").closest("button")).toBeDisabled();
  });
});
