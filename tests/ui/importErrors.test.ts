import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createPage } from "../../ui/src/page";
import {
  folderOfModulePath,
  ImportErrors,
  LINES_PER_FOLDER,
  TRACEBACK_LINES_KEPT,
} from "../../ui/src/supervision/importErrors";
import { fakeBridge, resetPlugins, type FakeBridge } from "./fakeBridge";

vi.mock("../../ui/src/lib/plugins", async () => (await import("./fakeBridge")).plugins);

// The engine's start as it writes an extension whose Python import fails, its summary included.
const traceback = [
  "Traceback (most recent call last):",
  '  File "/engine/ComfyUI/nodes.py", line 2133, in load_custom_node',
  "    module_spec.loader.exec_module(module)",
  '  File "<frozen importlib._bootstrap_external>", line 999, in exec_module',
  '  File "/engine/ComfyUI/custom_nodes/ComfyUI_ParlerTTS/node.py", line 5, in <module>',
  "    from parler_tts import ParlerTTSForConditionalGeneration",
  "ModuleNotFoundError: No module named 'parler_tts'",
];
const cannotImport =
  "Cannot import /engine/ComfyUI/custom_nodes/ComfyUI_ParlerTTS module for custom nodes: No module named 'parler_tts'";
const summary = [
  "Import times for custom nodes:",
  "   0.0 seconds: /engine/ComfyUI/custom_nodes/websocket_image_save.py",
  "   0.1 seconds: /engine/ComfyUI/custom_nodes/ComfyUI-VideoHelperSuite",
  "   0.2 seconds (IMPORT FAILED): /engine/ComfyUI/custom_nodes/ComfyUI_ParlerTTS",
];
const start = ["Total VRAM 8192 MB, total RAM 8192 MB", ...traceback, "", cannotImport, "", ...summary, "Starting server"];

function heard(lines: readonly string[]) {
  const errors = new ImportErrors();
  lines.forEach(errors.hear);
  return errors;
}

describe("ImportErrors", () => {
  it("keeps the traceback, the Cannot import line and the summary's line of the folder, and nothing of the others", () => {
    const errors = heard(start);
    expect(errors.linesFor("ComfyUI_ParlerTTS")).toEqual([...traceback, cannotImport, summary[3]]);
    expect(errors.linesFor("ComfyUI-VideoHelperSuite")).toEqual([]);
    expect(errors.linesFor("websocket_image_save.py")).toEqual([]);
  });

  it("keeps the traceback whole and first when the engine's other stream interleaves with it", () => {
    // Standard output (the summary, the server's lines) reaches the page apart from standard error.
    const interleaved = [
      traceback[0], summary[0], summary[1], summary[2], summary[3], ...traceback.slice(1, 4), "Starting server",
      "To see the GUI go to: http://127.0.0.1:8188", ...traceback.slice(4), "", cannotImport,
    ];
    expect(heard(interleaved).linesFor("ComfyUI_ParlerTTS")).toEqual([...traceback, cannotImport, summary[3]]);
  });

  it("keeps a chained exception's parts", () => {
    const chained = [
      traceback[0], '  File "/e/custom_nodes/ComfyUI_ParlerTTS/node.py", line 1, in <module>', "ImportError: x", "",
      "During handling of the above exception, another exception occurred:", "", traceback[0],
      "    import y", "RuntimeError: the extension needs y", cannotImport,
    ];
    expect(heard(chained).linesFor("ComfyUI_ParlerTTS")).toEqual(chained);
  });

  it.each<[string, string[], string, number]>([
    [
      "a Windows path, coloured, with a carriage return",
      ["\x1b[33mCannot import C:\\E\\ComfyUI\\custom_nodes\\ComfyUI_VLM_nodes module for custom nodes: DLL load failed\x1b[0m\r"],
      "ComfyUI_VLM_nodes",
      1,
    ],
    ["a folder named in another case", [summary[3]], "comfyui_parlertts", 1],
    ["a path with a trailing separator", ["   0.0 seconds (IMPORT FAILED): /e/custom_nodes/ComfyUI_ParlerTTS/"], "ComfyUI_ParlerTTS", 1],
    ["a traceback that names no module: not an import failure", [...traceback, "Prompt executed in 1 s"], "ComfyUI_ParlerTTS", 0],
    ["a Cannot import line without a traceback", [cannotImport], "ComfyUI_ParlerTTS", 1],
  ])("%s", (_, lines, folder, count) => {
    expect(heard(lines).linesFor(folder)).toHaveLength(count);
  });

  it("forgets what an earlier start said when cleared", () => {
    const errors = heard(start);
    errors.clear();
    expect(errors.linesFor("ComfyUI_ParlerTTS")).toEqual([]);
  });

  it("keeps a bounded number of lines however long the traceback and however often it repeats", () => {
    const long = [traceback[0], ...Array.from({ length: 5000 }, (_, i) => `  frame ${i}`), traceback[6], cannotImport];
    const once = heard(long).linesFor("ComfyUI_ParlerTTS");
    expect(once).toHaveLength(TRACEBACK_LINES_KEPT + 1);
    expect(once.slice(0, 1)).toEqual([traceback[0]]);
    expect(once.slice(-2)).toEqual([traceback[6], cannotImport]);
    const repeated = heard(Array.from({ length: 1000 }, () => start).flat()).linesFor("ComfyUI_ParlerTTS");
    expect(repeated).toHaveLength(2 * LINES_PER_FOLDER);
    expect(repeated[repeated.length - 1]).toBe(summary[3]);
  });

  it.each([
    ["/engine/ComfyUI/custom_nodes/ComfyUI_ParlerTTS", "ComfyUI_ParlerTTS"],
    ["C:\\engine\\custom_nodes\\ComfyUI-AnimateDiff-Evolved\\", "ComfyUI-AnimateDiff-Evolved"],
    ["  ", ""],
  ])("finds the folder of %j", (path, folder) => {
    expect(folderOfModulePath(path)).toBe(folder);
  });
});

describe("the page's import errors", () => {
  let fake: FakeBridge;
  beforeEach(() => {
    fake = fakeBridge();
    resetPlugins();
    fake.answer("get_engine_status", () => "Starting");
    fake.answer("check_managed_comfyui", () => false);
    fake.answer("get_available_models", () => []);
    fake.answer("get_history", () => []);
    fake.answer("get_hardware_info", () => ({ gpu_name: "GPU", recommended_asset: "x.7z" }));
    vi.spyOn(console, "log").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => vi.restoreAllMocks());

  it("hears the engine's output whichever screen is shown, and starts afresh with each engine start", async () => {
    const page = createPage();
    page.start();
    await vi.waitFor(() => expect(fake.listeners("engine-stderr")).toBeGreaterThan(0));
    for (const line of start) fake.fire("engine-stderr", line);
    expect(page.importErrors.linesFor("ComfyUI_ParlerTTS")).toHaveLength(traceback.length + 2);
    fake.fire("engine-status-changed", "Stopped");
    expect(page.importErrors.linesFor("ComfyUI_ParlerTTS")).toHaveLength(traceback.length + 2);
    fake.fire("engine-status-changed", "Starting");
    expect(page.importErrors.linesFor("ComfyUI_ParlerTTS")).toEqual([]);
    page.stop();
  });
});
