import { fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Failure, fakeBridge, settle, type FakeBridge } from "../fakeBridge";
import { mountScreen, present } from "./screenHarness";
import { openUrl } from "../../../ui/src/lib/plugins";
import type { FeatureId } from "../../../ui/src/featureScreen/types";

vi.mock("../../../ui/src/lib/plugins", async (importOriginal) => ({
  // The real extensionRepository, reading the shell's configuration.
  ...(await importOriginal<typeof import("../../../ui/src/lib/plugins")>()),
  openUrl: vi.fn(async () => {}),
  save: vi.fn(async () => null),
  outsideAddresses: () => ({ modelCatalogue: "https://catalogue.test", modelHub: "https://hub.test", translator: "https://translate.test" }),
}));

let bridge: FakeBridge;
beforeEach(() => {
  localStorage.clear();
  bridge = fakeBridge();
  vi.spyOn(window, "alert").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

const node = (nodeType: string) => ({ cmd: "check_node_registered", args: { nodeType } });
const folder = (folderName: string) => ({ cmd: "check_extension_installed", args: { folderName } });
const ready = (cmd: string) => ({ cmd, args: {} });

describe("the set-up check", () => {
  it.each([
    // Whether the extension's folder is there decides which panel opens.
    ["music without its node type", "music", [], true, [node("AudioLDM2Node"), folder("ComfyUI_VLM_nodes")], "notice"],
    ["music with models", "music", ["AudioLDM2Node"], true, [node("AudioLDM2Node"), ready("check_music_model_ready")], "form"],
    ["music without models", "music", ["AudioLDM2Node"], false, [node("AudioLDM2Node"), ready("check_music_model_ready")], "setup"],
    ["voice without node type or folder", "voice", [], true, [node("ParlerTTS_LoadModel"), folder("ComfyUI_ParlerTTS")], "notice"],
    ["voice installed but not restarted", "voice", ["ComfyUI_ParlerTTS"], true,
      [node("ParlerTTS_LoadModel"), folder("ComfyUI_ParlerTTS"), ready("check_voice_model_ready")], "setup"],
    ["voice ready", "voice", ["ParlerTTS_LoadModel", "ComfyUI_ParlerTTS"], true,
      [node("ParlerTTS_LoadModel"), folder("ComfyUI_ParlerTTS"), ready("check_voice_model_ready")], "form"],
    ["video with one folder and one node type", "video", ["ComfyUI-AnimateDiff-Evolved", "VHS_VideoCombine"], true,
      [node("ADE_AnimateDiffLoaderWithContext"), node("VHS_VideoCombine"), folder("ComfyUI-AnimateDiff-Evolved"), folder("ComfyUI-VideoHelperSuite")], "notice"],
    ["video with both node types and models", "video", ["ADE_AnimateDiffLoaderWithContext", "VHS_VideoCombine"], true,
      [node("ADE_AnimateDiffLoaderWithContext"), node("VHS_VideoCombine"), folder("ComfyUI-AnimateDiff-Evolved"), folder("ComfyUI-VideoHelperSuite"), ready("check_video_model_ready")], "form"],
    ["video with both folders but no node types", "video", ["ComfyUI-AnimateDiff-Evolved", "ComfyUI-VideoHelperSuite"], true,
      [node("ADE_AnimateDiffLoaderWithContext"), node("VHS_VideoCombine"), folder("ComfyUI-AnimateDiff-Evolved"), folder("ComfyUI-VideoHelperSuite"), ready("check_video_model_ready")], "setup"],
  ] as const)("%s", async (_case, feature, installed, modelsReady, commands, view) => {
    const flag = `${feature}_setup_done`;
    localStorage.setItem(flag, view === "form" ? "false" : "true");
    bridge
      .answer("check_node_registered", present([...installed]))
      .answer("check_extension_installed", present([...installed]))
      .answer(`check_${feature}_model_ready`, modelsReady);
    mountScreen(feature);
    await settle();

    expect(bridge.calls).toEqual(commands);
    expect(localStorage.getItem(flag)).toBe(view === "form" ? "true" : null);
    const shown = {
      notice: screen.queryByText("app.missing_extension"),
      form: screen.queryByText(`${feature}.generate`),
      setup: screen.queryByText("app.setup_required"),
    };
    for (const [name, element] of Object.entries(shown)) {
      if (name === view) expect(element).toBeInTheDocument();
      else expect(element).not.toBeInTheDocument();
    }
    expect(document.getElementById(`${feature}-generator-container`)).toBeInTheDocument();
  });

  it.each([
    ["music", "Failed to check music extension setup status:"],
    ["voice", "Failed to check voice setup status:"],
    ["video", "Failed to check video extension setup status:"],
  ] as const)("of %s that fails writes one console line and changes nothing", async (feature, line) => {
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
    localStorage.setItem(`${feature}_setup_done`, "true");
    bridge.answer("check_node_registered", true).answer("check_extension_installed", true);
    mountScreen(feature);
    await settle();
    expect(consoleError).toHaveBeenCalledWith(line, `check_${feature}_model_ready is not available yet`);
    expect(localStorage.getItem(`${feature}_setup_done`)).toBe("true");
    expect(screen.getByText(`${feature}.generate`)).toBeInTheDocument();
  });

  it("keeps music on its waiting view until the node check answers, then follows the flag", async () => {
    localStorage.setItem("music_setup_done", "true");
    let answerNode!: (v: boolean) => void;
    bridge.answer("check_node_registered", () => new Promise<boolean>((r) => (answerNode = r)))
      .answer("check_music_model_ready", () => new Promise(() => {}));
    mountScreen("music");
    await settle();
    expect(screen.getByText("settings.engine_starting")).toBeInTheDocument();
    answerNode(true);
    await settle();
    expect(screen.getByText("music.generate")).toBeInTheDocument();
  });
});

describe("the missing-extension panel", () => {
  const missing = (b: FakeBridge) => b.answer("check_node_registered", false).answer("check_extension_installed", false);

  it.each([
    ["music", [["https://github.com/gokayfem/ComfyUI_VLM_nodes", "ComfyUI_VLM_nodes"]], "ComfyUI_VLM_nodes"],
    ["voice", [["https://github.com/smthemex/ComfyUI_ParlerTTS", "ComfyUI_ParlerTTS"]], "ComfyUI_ParlerTTS"],
  ] as const)("installs %s in one click and offers the restart", async (feature, installs, name) => {
    missing(bridge).answer("install_custom_node", ({ folderName }) =>
      `Successfully installed ${folderName} into custom_nodes. Please restart ComfyUI.`);
    const { props, lines } = mountScreen(feature);
    await settle();
    expect(screen.getByText(name)).toBeInTheDocument();
    fireEvent.click(screen.getByText("app.one_click_install"));
    await settle();

    expect(bridge.callsOf("install_custom_node").map((c) => [c.args.repoUrl, c.args.folderName])).toEqual(installs);
    expect(lines()).toEqual([
      `Attempting auto-install for ${name}...`,
      `Successfully installed ${name} into custom_nodes. Please restart ComfyUI.`,
    ]);
    expect(screen.getAllByText("app.install_success")).toHaveLength(2);
    fireEvent.click(screen.getByText("settings.restart_engine"));
    expect(props.onRestartEngine).toHaveBeenCalledTimes(1);
    expect(window.alert).not.toHaveBeenCalled();
  });

  it("installs both video extensions in order, alerts and closes", async () => {
    missing(bridge).answer("install_custom_node", "ok");
    const { lines } = mountScreen("video");
    await settle();
    expect(screen.getByText("ComfyUI-AnimateDiff-Evolved")).toBeInTheDocument();
    fireEvent.click(screen.getByText("app.one_click_install"));
    await settle();
    expect(bridge.callsOf("install_custom_node").map((c) => c.args.folderName)).toEqual([
      "ComfyUI-AnimateDiff-Evolved",
      "ComfyUI-VideoHelperSuite",
    ]);
    expect(bridge.callsOf("install_custom_node")[1].args.repoUrl).toBe("https://github.com/Kosinkadink/ComfyUI-VideoHelperSuite");
    expect(lines()).toEqual([
      "Attempting auto-install for ComfyUI-AnimateDiff-Evolved...",
      "ok",
      "Attempting auto-install for ComfyUI-VideoHelperSuite...",
      "ok",
    ]);
    expect(window.alert).toHaveBeenCalledWith("app.install_success");
    expect(screen.queryByText("app.missing_extension")).not.toBeInTheDocument();
    expect(screen.getByText("app.setup_required")).toBeInTheDocument();
  });

  it("installs from the repositories the shell was configured with", async () => {
    const repos = {
      "ComfyUI-AnimateDiff-Evolved": "http://127.0.0.1:9/animatediff",
      "ComfyUI-VideoHelperSuite": "http://127.0.0.1:9/vhs",
    };
    Object.assign(window.ombrevia!, { config: { extensionRepos: repos } });
    missing(bridge).answer("install_custom_node", "ok");
    mountScreen("video");
    await settle();
    fireEvent.click(screen.getByText("app.one_click_install"));
    await settle();
    expect(bridge.callsOf("install_custom_node").map((c) => [c.args.repoUrl, c.args.folderName])).toEqual(
      Object.entries(repos).map(([folder, repo]) => [repo, folder]),
    );
  });

  it.each(["music", "video"] as const)("reports a failed %s install and stays open", async (feature) => {
    missing(bridge).answer("install_custom_node", new Failure("Installation failed: 404"));
    const { props } = mountScreen(feature);
    await settle();
    fireEvent.click(screen.getByText("app.one_click_install"));
    expect(screen.getByText("app.installing_extension").closest("button")).toBeDisabled();
    await settle();
    expect(bridge.callsOf("install_custom_node")).toHaveLength(1);
    expect(props.addLog).toHaveBeenLastCalledWith("Installation failed: Installation failed: 404", "error");
    expect(window.alert).toHaveBeenCalledWith("Installation failed: Installation failed: 404");
    expect(screen.getByText("app.missing_extension")).toBeInTheDocument();
    expect(screen.getByText("app.one_click_install").closest("button")).toBeEnabled();
  });

  it("opens the engine's web page, logs a failure, and Back shows the set-up panel", async () => {
    missing(bridge);
    const { props } = mountScreen("voice");
    await settle();
    const [nameButton, wideButton] = screen.getAllByRole("button", { name: "app.open_comfyui" });
    fireEvent.click(wideButton);
    expect(openUrl).toHaveBeenCalledWith("http://127.0.0.1:8188");
    vi.mocked(openUrl).mockRejectedValueOnce("no browser");
    fireEvent.click(nameButton);
    await settle();
    expect(props.addLog).toHaveBeenCalledWith("Failed to open ComfyUI: no browser", "error");
    fireEvent.click(screen.getByText("app.back"));
    expect(screen.getByText("app.setup_required")).toBeInTheDocument();
  });
});

describe("a send that names a missing node", () => {
  const readyFeature = (b: FakeBridge, feature: FeatureId) =>
    b.answer("check_node_registered", true).answer("check_extension_installed", true).answer(`check_${feature}_model_ready`, true);

  // The pinned engine's answer, as the back end passes it on.
  const doesNotExist = (node: string) =>
    `ComfyUI Error (400 Bad Request): {"error": {"type": "invalid_prompt", "message": "Cannot execute because node ${node} does not exist.", "details": "Node ID '#1'", "extra_info": {}}, "node_errors": {}}`;

  it.each([
    ["music", "Prompt outputs failed validation: missing_node_type AudioLDM2Node", true],
    ["voice", "Node 'ParlerTTS_Sampler' not found", true],
    ["music", doesNotExist("AudioLDM2Node"), true],
    ["voice", doesNotExist("ParlerTTS_LoadModel"), true],
    ["video", doesNotExist("CheckpointLoaderSimple"), true],
    ["video", "Node Not Found", false],
    ["video", "connection refused", false],
    // An engine port whose holder never answers: the submission's time limit ends it.
    ["music", "error sending request for url (http://127.0.0.1:8188/prompt)", false],
  ] as const)("%s generation failing with %j opens the notice: %s", async (feature, failure, opens) => {
    localStorage.setItem(`${feature}_setup_done`, "true");
    readyFeature(bridge, feature).answer("send_prompt", new Failure(failure));
    const { props } = mountScreen(feature);
    await settle();
    fireEvent.change(screen.getByPlaceholderText(`${feature}.prompt_placeholder`), { target: { value: "a prompt" } });
    fireEvent.click(screen.getByText(`${feature}.generate`));
    await settle();
    const label = { music: "Music", voice: "Voice", video: "Video" }[feature];
    expect(props.addLog).toHaveBeenCalledWith(`${label} generation failed: ${failure}`, "error");
    expect(screen.queryByText("app.missing_extension") !== null).toBe(opens);
    if (!opens) expect(screen.getByText(`${feature}.generate`).closest("button")).toBeEnabled();
  });

  it.each([
    ["music", false],
    ["voice", true],
    ["video", true],
  ] as const)("%s preparation failing with missing_node_type opens the notice: %s", async (feature, opens) => {
    bridge
      .answer("check_node_registered", true)
      .answer("check_extension_installed", true)
      .answer(`check_${feature}_model_ready`, false, true)
      .answer("send_prompt", new Failure("missing_node_type"));
    const { props } = mountScreen(feature);
    await settle();
    fireEvent.click(screen.getByText("app.prepare_models"));
    await settle();
    expect(props.addLog).toHaveBeenLastCalledWith("Preparation failed: missing_node_type", "error");
    expect(screen.queryByText("app.missing_extension") !== null).toBe(opens);
    if (!opens) expect(screen.getByText("app.prepare_models").closest("button")).toBeEnabled();
  });
});

describe("an extension installed but not loaded", () => {
  const importError = [
    "Traceback (most recent call last):",
    "ModuleNotFoundError: No module named 'parler_tts'",
    "Cannot import /e/ComfyUI/custom_nodes/ComfyUI_ParlerTTS module for custom nodes: No module named 'parler_tts'",
  ];
  const doesNotExist = (node: string) =>
    `ComfyUI Error (400 Bad Request): {"error": {"type": "invalid_prompt", "message": "Cannot execute because node ${node} does not exist.", "details": "", "extra_info": {}}, "node_errors": {}}`;

  /** The folders are there, the engine has none of the node types. */
  const foldersOnly = (feature: FeatureId) =>
    bridge
      .answer("check_node_registered", false)
      .answer("check_extension_installed", true)
      .answer(`check_${feature}_model_ready`, true)
      .answer("send_prompt", new Failure(doesNotExist("X")))
      .answer("download_model", null);

  function expectNotLoadedPanel(lines: string[]) {
    expect(screen.getByText("app.extension_not_loaded", { selector: "h3" })).toBeInTheDocument();
    expect(screen.queryByText("app.one_click_install")).toBeNull();
    expect(screen.queryByText("app.missing_extension")).toBeNull();
    if (lines.length > 0) expect(screen.getByLabelText("app.extension_not_loaded").textContent).toBe(lines.join("\n"));
    else expect(screen.getByText("app.extension_no_import_errors")).toBeInTheDocument();
  }

  it.each(["music", "voice"] as const)("%s shows the engine's import error as the check finds it", async (feature) => {
    foldersOnly(feature);
    const { props } = mountScreen(feature);
    props.importErrors.mockImplementation((folder) => (folder === "ComfyUI_ParlerTTS" || folder === "ComfyUI_VLM_nodes" ? importError : []));
    await settle();
    expectNotLoadedPanel(importError);
    expect(bridge.callsOf("install_custom_node")).toEqual([]);
    fireEvent.click(screen.getByText("settings.restart_engine"));
    expect(props.onRestartEngine).toHaveBeenCalledTimes(1);
  });

  it("voice without a reported import error shows the set-up panel, and the refused preparation tells it is not loaded", async () => {
    foldersOnly("voice");
    const { props } = mountScreen("voice");
    await settle();
    expect(screen.getByText("app.setup_required")).toBeInTheDocument();
    fireEvent.click(screen.getByText("app.prepare_models"));
    await settle();
    expect(props.addLog).toHaveBeenCalledWith(`Preparation failed: ${doesNotExist("X")}`, "error");
    expectNotLoadedPanel([]);
  });

  it("video is told before anything is downloaded", async () => {
    foldersOnly("video");
    const { props } = mountScreen("video");
    await settle();
    // Heard only now: the mount's check found no report and showed the set-up panel.
    props.importErrors.mockImplementation((folder) => (folder === "ComfyUI-VideoHelperSuite" ? importError : []));
    const checked = bridge.commands().length;
    fireEvent.click(screen.getByText("app.prepare_models"));
    await settle();
    expect(bridge.commands().slice(checked)).toEqual([
      "check_node_registered", "check_node_registered", "check_extension_installed", "check_extension_installed",
    ]);
    expect(props.addLog).toHaveBeenLastCalledWith(
      "Preparation failed: The engine has not loaded the installed extension ComfyUI-AnimateDiff-Evolved, ComfyUI-VideoHelperSuite",
      "error",
    );
    expectNotLoadedPanel(importError);
    expect(screen.getByText("ComfyUI-AnimateDiff-Evolved, ComfyUI-VideoHelperSuite")).toBeInTheDocument();
    fireEvent.click(screen.getByText("Back"));
    expect(screen.getByText("app.prepare_models").closest("button")).toBeEnabled();
  });

  it("a missing extension keeps its one-click install", async () => {
    bridge
      .answer("check_node_registered", false)
      .answer("check_extension_installed", false)
      .answer("check_voice_model_ready", true);
    const { props } = mountScreen("voice");
    props.importErrors.mockImplementation(() => importError);
    await settle();
    expect(screen.getByText("app.missing_extension", { selector: "h3" })).toBeInTheDocument();
    expect(screen.getByText("app.one_click_install")).toBeInTheDocument();
  });
});
