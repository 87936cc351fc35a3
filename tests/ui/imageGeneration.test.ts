import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ImageStore, type ImageContext } from "../../ui/src/image/imageStore";
import { deferred, Failure, fakeBridge, plugins, resetPlugins, type FakeBridge } from "./fakeBridge";

vi.mock("../../ui/src/lib/plugins", async () => (await import("./fakeBridge")).plugins);

let fake: FakeBridge;

const flush = () => vi.advanceTimersByTimeAsync(0);
const ref = (filename: string) => ({ filename, subfolder: "", type: "output" });

let context: ImageContext & { addLog: ReturnType<typeof vi.fn>; onHistorySaved: ReturnType<typeof vi.fn> };
let image: ImageStore;
const logs = () => context.addLog.mock.calls.map((call) => call[0] as string);

function setUp(overrides: Partial<ImageContext> = {}) {
  context = {
    addLog: vi.fn(),
    isEngineReady: () => true,
    imageTabShown: () => true,
    usableModelCount: () => 1,
    checkpointInUse: () => "Juggernaut_XL_v9.safetensors",
    onHistorySaved: vi.fn(),
    ...overrides,
  } as typeof context;
  image = new ImageStore(context);
}

async function startGeneration(promptId = "p1") {
  fake.answer("send_prompt", () => ({ prompt_id: promptId, number: 1, node_errors: {} }));
  image.setPrompt("a red fox");
  await image.generateImage();
}

beforeEach(() => {
  vi.useFakeTimers();
  fake = fakeBridge();
  resetPlugins();
  localStorage.clear();
  vi.spyOn(window, "alert").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  setUp();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("generateImage checks, in order", () => {
  it.each<[string, string, Partial<ImageContext>, boolean, string | null]>([
    ["empty prompt", "", { isEngineReady: () => false, usableModelCount: () => 0 }, false, "Prompt is empty"],
    ["a run in progress", "p", { isEngineReady: () => false }, true, null],
    ["engine not ready", "p", { isEngineReady: () => false, usableModelCount: () => 0 }, false, "Engine is not ready"],
    ["no usable model", "p", { usableModelCount: () => 0, checkpointInUse: () => "" }, false, "No valid models found. Please download a model."],
    ["no selection", "p", { checkpointInUse: () => "" }, false, "No model selected"],
  ])("%s", async (_name, prompt, overrides, generating, alerted) => {
    setUp();
    if (generating) {
      fake.answer("send_prompt", () => new Promise(() => {}));
      image.setPrompt("earlier");
      void image.generateImage();
      await flush();
      fake.calls.length = 0;
    }
    Object.assign(context, overrides);
    image.setPrompt(prompt);
    await image.generateImage();
    if (alerted) expect(window.alert).toHaveBeenCalledWith(alerted);
    else expect(window.alert).not.toHaveBeenCalled();
    expect(fake.callsOf("send_prompt")).toEqual([]);
  });

  it("lets a prompt of spaces through", async () => {
    fake.answer("send_prompt", () => ({ prompt_id: "p" }));
    image.setPrompt("   ");
    await image.generateImage();
    expect(fake.callsOf("send_prompt")).toHaveLength(1);
  });
});

describe("a generation", () => {
  it("submits the graph, fetches the finished image and stores the history item", async () => {
    vi.setSystemTime(1_700_000_000_000);
    image.setAspectRatio("vertical");
    image.store.set({ negativePrompt: "blurry" });
    await startGeneration("p1");
    const graph = fake.callsOf("send_prompt")[0].args.prompt;
    expect(graph["5"].inputs).toMatchObject({ width: 675, height: 1024 });
    expect(graph["7"].inputs.text).toBe("blurry");
    expect(image.store.get()).toMatchObject({ generating: true, currentPromptId: "p1", generatedImage: null });
    expect(logs()).toContain("Prompt accepted! ID: p1. Waiting for engine...");

    image.handleEngineMessage({ type: "progress", data: { value: 3, max: 20, prompt_id: "p1" } });
    expect(image.store.get().progress).toBe(15);
    image.handleEngineMessage({ type: "progress", data: { value: 19, max: 20, prompt_id: "other" } });
    image.handleEngineMessage({ type: "executing", data: { node: null, prompt_id: "other" } });
    expect(image.store.get().progress).toBe(15);
    expect(fake.callsOf("get_comfyui_history")).toEqual([]);

    fake.answer("get_comfyui_history", () => ({
      p1: { outputs: { "12": { images: [ref("late.png")] }, "10": { images: [ref("Brindomar_00001_.png")] }, "9": { images: [] } } },
    }));
    fake.answer("get_comfyui_image", () => "data:image/png;base64,iVBORw0KGgo=");
    fake.answer("save_to_history", () => null);
    image.handleEngineMessage({ type: "executing", data: { node: null, prompt_id: "p1" } });
    await flush();

    expect(fake.callsOf("get_comfyui_image")[0].args).toEqual({
      filename: "Brindomar_00001_.png",
      subfolder: "",
      imageType: "output",
    });
    const item = {
      id: "p1",
      prompt: "a red fox",
      negative_prompt: "blurry",
      timestamp: 1_700_000_000_000,
      image_url: "data:image/png;base64,iVBORw0KGgo=",
      width: 1024,
      height: 1024,
    };
    expect(fake.callsOf("save_to_history")[0].args).toEqual({ item });
    expect(context.onHistorySaved).toHaveBeenCalledWith(item);
    expect(image.store.get()).toMatchObject({ generating: false, progress: 0, generatedImage: item.image_url });
  });

  it("falls back to the queue-empty status 2 s later, once per prompt", async () => {
    await startGeneration("p1");
    fake.answer("get_comfyui_history", () => ({}));
    const queueEmpty = { type: "status", data: { status: { exec_info: { queue_remaining: 0 } } } };
    image.handleEngineMessage(queueEmpty);
    await vi.advanceTimersByTimeAsync(1999);
    expect(fake.callsOf("get_comfyui_history")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.callsOf("get_comfyui_history")).toHaveLength(1);
    expect(logs()).toContain("Queue is empty. Checking for results...");
    image.handleEngineMessage(queueEmpty);
    image.handleEngineMessage({ type: "executing", data: { node: null, prompt_id: "p1" } });
    await vi.advanceTimersByTimeAsync(2000);
    expect(fake.callsOf("get_comfyui_history")).toHaveLength(2);
  });

  describe("a prompt the engine ends before its id reaches the page", () => {
    // The engine's messages and the submission's answer travel apart; a node that fails at once
    // can be reported before the page knows the prompt's id.
    const early = async (messages: { type: string; data: Record<string, unknown> }[]) => {
      await startGeneration("p1");
      fake.answer("interrupt_comfyui", () => null);
      await image.cancelGeneration();
      fake.answer("get_comfyui_history", () => ({ p2: { outputs: { "9": { images: [ref("x.png")] } } } }));
      fake.answer("get_comfyui_image", () => "data:image/png;base64,AA==");
      fake.answer("save_to_history", () => null);
      const answer = deferred<{ prompt_id: string }>();
      fake.answer("send_prompt", () => answer.promise);
      const submitted = image.generateImage();
      await flush();
      for (const message of messages) image.handleEngineMessage(message);
      answer.resolve({ prompt_id: "p2" });
      await submitted;
    };

    it.each<[string, { type: string; data: Record<string, unknown> }[], boolean, string | null]>([
      ["an execution error alerts", [{ type: "execution_error", data: { prompt_id: "p2", exception_message: "boom" } }], false, "Execution Error: boom"],
      ["the final executing fetches", [{ type: "executing", data: { node: null, prompt_id: "p2" } }], true, null],
      ["an empty queue fetches 2 s later", [{ type: "status", data: { status: { exec_info: { queue_remaining: 0 } } } }], true, null],
      ["the earlier prompt's error is not this one's", [{ type: "execution_error", data: { prompt_id: "p1", exception_message: "old" } }], false, null],
    ])("%s", async (_name, messages, fetched, alerted) => {
      await early(messages);
      await vi.advanceTimersByTimeAsync(2000);
      expect(fake.callsOf("get_comfyui_history").map((call) => call.args)).toEqual(fetched ? [{ promptId: "p2" }] : []);
      if (alerted) expect(window.alert).toHaveBeenCalledWith(alerted);
      else expect(window.alert).not.toHaveBeenCalled();
      expect(image.store.get().generating).toBe(!fetched && alerted === null);
    });
  });

  it("logs the executing node of any prompt", async () => {
    await startGeneration("p1");
    image.handleEngineMessage({ type: "executing", data: { node: "3", prompt_id: "zzz" } });
    expect(context.addLog).toHaveBeenLastCalledWith("Executing node 3", "engine");
  });

  it.each([
    [{ exception_message: "CUDA out of memory" }, "CUDA out of memory"],
    [{ exception_message: "" }, "Unknown execution error"],
    [{}, "Unknown execution error"],
  ])("an execution error %j alerts %s and ends the run", async (extra, shown) => {
    await startGeneration("p1");
    image.handleEngineMessage({ type: "progress", data: { value: 1, max: 2, prompt_id: "p1" } });
    image.handleEngineMessage({ type: "execution_error", data: { prompt_id: "p1", ...extra } });
    expect(context.addLog).toHaveBeenLastCalledWith(shown, "error");
    expect(window.alert).toHaveBeenCalledWith(`Execution Error: ${shown}`);
    expect(image.store.get()).toMatchObject({ generating: false, progress: 50 });
  });

  it("a failed submission ends the run and the next press works", async () => {
    fake.answer("send_prompt", () => {
      throw "error sending request for url (http://127.0.0.1:8188/prompt)";
    });
    image.setPrompt("fox");
    await image.generateImage();
    expect(window.alert).toHaveBeenCalledWith("Generation failed: error sending request for url (http://127.0.0.1:8188/prompt)");
    expect(logs()).toContain("Error during prompt submission: error sending request for url (http://127.0.0.1:8188/prompt)");
    expect(image.store.get().generating).toBe(false);
    await startGeneration("p2");
    expect(image.store.get().currentPromptId).toBe("p2");
  });

  it("a submission the engine holds unanswered ends at its time limit, and Generate works again", async () => {
    const held = deferred<unknown>();
    fake.answer("send_prompt", () => held.promise);
    image.setPrompt("fox");
    const pressed = image.generateImage();
    await flush();
    expect(image.store.get().generating).toBe(true);
    // A press while it waits sends nothing more.
    await image.generateImage();
    expect(fake.callsOf("send_prompt")).toHaveLength(1);
    held.reject("error sending request for url (http://127.0.0.1:8188/prompt)");
    await pressed;
    await flush();
    expect(window.alert).toHaveBeenCalledWith("Generation failed: error sending request for url (http://127.0.0.1:8188/prompt)");
    expect(image.store.get().generating).toBe(false);
    await startGeneration("p2");
    expect(image.store.get()).toMatchObject({ generating: true, currentPromptId: "p2" });
  });

  it.each([
    [() => null, true],
    [() => {
      throw "interrupt_comfyui is not available yet";
    }, false],
  ])("cancel ends the run only when the interrupt went out", async (answer, ended) => {
    await startGeneration("p1");
    fake.answer("interrupt_comfyui", answer);
    await image.cancelGeneration();
    expect(image.store.get().generating).toBe(!ended);
    expect(logs().includes("Interrupt signal sent to engine.")).toBe(ended);
  });

  it("takes engine log percentages only while the image tab shows its prompt running", async () => {
    let shown = true;
    setUp({ imageTabShown: () => shown });
    image.onEnginePercent(40);
    expect(image.store.get().progress).toBe(0);
    await startGeneration("p1");
    // The log names no prompt: before ours runs, its percentages are another run's.
    image.onEnginePercent(40);
    expect(image.store.get().progress).toBe(0);
    void image.handleEngineMessage({ type: "executing", data: { node: "3", prompt_id: "p1" } });
    image.onEnginePercent(40);
    expect(image.store.get().progress).toBe(40);
    shown = false;
    image.onEnginePercent(80);
    expect(image.store.get().progress).toBe(40);
    shown = true;
    image.onEnginePercent(0);
    expect(image.store.get().progress).toBe(40);
  });

  it("cancel while the send is outstanding, then Generate: the new run is followed to its image", async () => {
    const sends = [deferred<{ prompt_id: string }>(), deferred<{ prompt_id: string }>()];
    fake.answer("send_prompt", () => sends[fake.callsOf("send_prompt").length - 1].promise);
    fake.answer("interrupt_comfyui", () => null);
    fake.answer("get_comfyui_history", ({ promptId }) => ({
      [String(promptId)]: { outputs: { "9": { images: [ref(`${promptId}.png`)] } } },
    }));
    fake.answer("get_comfyui_image", ({ filename }) => `data:image/png;base64,${btoa(filename)}`);
    fake.answer("save_to_history", () => null);
    image.setPrompt("first");
    const first = image.generateImage();
    await image.cancelGeneration();
    expect(image.store.get().generating).toBe(false);
    image.setPrompt("second");
    const second = image.generateImage();
    sends[0].resolve({ prompt_id: "p1" });
    await first;
    void image.handleEngineMessage({ type: "executing", data: { node: null, prompt_id: "p1" } });
    sends[1].resolve({ prompt_id: "p2" });
    await second;
    await image.handleEngineMessage({ type: "executing", data: { node: null, prompt_id: "p2" } });
    expect(window.alert).not.toHaveBeenCalled();
    expect(fake.callsOf("get_comfyui_history").map((call) => call.args)).toEqual([{ promptId: "p2" }]);
    expect(image.store.get()).toMatchObject({
      generating: false,
      currentPromptId: "p2",
      generatedImage: `data:image/png;base64,${btoa("p2.png")}`,
    });
    const stored = fake.callsOf("save_to_history").map((call) => call.args!.item as { id: string; prompt: string });
    expect(stored.map(({ id, prompt }) => [id, prompt])).toEqual([["p2", "second"]]);
  });

  it("an execution error of its prompt is the one alert, the final executing after it fetches nothing", async () => {
    await startGeneration("p1");
    const error = { prompt_id: "p1", node_id: "3", node_type: "KSampler", exception_message: "e2e sampler failure" };
    await image.handleEngineMessage({ type: "execution_error", data: error });
    await image.handleEngineMessage({ type: "status", data: { status: { exec_info: { queue_remaining: 0 } } } });
    await image.handleEngineMessage({ type: "executing", data: { node: null, prompt_id: "p1" } });
    await vi.advanceTimersByTimeAsync(20_000);
    expect(window.alert).toHaveBeenCalledTimes(1);
    expect(window.alert).toHaveBeenCalledWith("Execution Error: e2e sampler failure");
    expect(fake.callsOf("get_comfyui_history")).toEqual([]);
  });
});

describe("the result fetch", () => {
  beforeEach(async () => {
    await startGeneration("p1");
  });

  it.each<[string, () => unknown, string, string | null]>([
    ["no history", () => ({}), "Failed to fetch image: No history found for this prompt ID", "History not found yet, retrying in 2s..."],
    ["an entry without outputs", () => ({ p1: { status: {} } }), "Failed to fetch image: No history found for this prompt ID", "History not found yet, retrying in 2s..."],
    ["outputs without images", () => ({ p1: { outputs: { "9": { images: [] }, "10": { gifs: [ref("a.gif")] } } } }), "No image output found in ComfyUI history.", "Outputs found but no images yet, retrying in 2s..."],
    ["a failing command", () => {
      throw "get_comfyui_history is not available yet";
    }, "Failed to fetch image: get_comfyui_history is not available yet", null],
  ])("%s: six attempts 2 s apart, then one alert", async (_name, answer, alerted, retryLine) => {
    fake.answer("get_comfyui_history", answer);
    void image.handleEngineMessage({ type: "executing", data: { node: null, prompt_id: "p1" } });
    await flush();
    for (let attempt = 1; attempt <= 5; attempt++) {
      expect(fake.callsOf("get_comfyui_history")).toHaveLength(attempt);
      await vi.advanceTimersByTimeAsync(1999);
      expect(fake.callsOf("get_comfyui_history")).toHaveLength(attempt);
      await vi.advanceTimersByTimeAsync(1);
    }
    expect(fake.callsOf("get_comfyui_history")).toHaveLength(6);
    expect(fake.callsOf("get_comfyui_history")[5].args).toEqual({ promptId: "p1" });
    expect(logs()).toContain("Fetching history for ID: p1 (Attempt 6)");
    expect(window.alert).toHaveBeenCalledTimes(1);
    expect(window.alert).toHaveBeenCalledWith(alerted);
    expect(logs().filter((line) => line === retryLine)).toHaveLength(retryLine ? 5 : 0);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fake.callsOf("get_comfyui_history")).toHaveLength(6);
    expect(image.store.get()).toMatchObject({ generating: false, progress: 0 });
  });

  it("succeeds on a later attempt", async () => {
    let reads = 0;
    fake.answer("get_comfyui_history", () => (++reads < 3 ? {} : { p1: { outputs: { "9": { images: [ref("x.png")] } } } }));
    fake.answer("get_comfyui_image", () => "data:image/png;base64,AA==");
    fake.answer("save_to_history", () => {
      throw "disk full (os error 28)";
    });
    void image.handleEngineMessage({ type: "executing", data: { node: null, prompt_id: "p1" } });
    await vi.advanceTimersByTimeAsync(4000);
    expect(reads).toBe(3);
    expect(image.store.get().generatedImage).toBe("data:image/png;base64,AA==");
    expect(window.alert).not.toHaveBeenCalled();
    expect(console.error).toHaveBeenCalledWith("Failed to save history:", "disk full (os error 28)");
  });
});

describe("saving and copying", () => {
  beforeEach(() => {
    image.store.set({ generatedImage: "data:image/png;base64,iVBORw0KGgo=" });
  });

  it("writes nothing when the dialog is cancelled", async () => {
    await image.saveImage();
    expect(fake.callsOf("write_base64_to_file")).toEqual([]);
    expect(window.alert).not.toHaveBeenCalled();
  });

  it("writes the data URL to the chosen path", async () => {
    vi.setSystemTime(1234);
    plugins.save.mockImplementation(async () => "/tmp/out.png");
    fake.answer("write_base64_to_file", () => null);
    await image.saveImage();
    expect(plugins.save).toHaveBeenCalledWith({ filters: [{ name: "Image", extensions: ["png"] }], defaultPath: "generated_1234.png" });
    expect(fake.callsOf("write_base64_to_file")[0].args).toEqual({ base64Data: "data:image/png;base64,iVBORw0KGgo=", path: "/tmp/out.png" });
    expect(logs()).toContain("Image saved to /tmp/out.png");
  });

  it("alerts when writing fails", async () => {
    plugins.save.mockImplementation(async () => "/tmp/out.png");
    fake.answer("write_base64_to_file", new Failure("No space left on device (os error 28)"));
    await image.saveImage();
    expect(console.error).toHaveBeenCalledWith("Failed to save image:", "No space left on device (os error 28)");
    expect(window.alert).toHaveBeenCalledWith("Failed to save image.");
    expect(logs()).not.toContain("Image saved to /tmp/out.png");
  });

  it("copies the image bytes under their type and confirms for 2 s", async () => {
    const written: { type: string; blob: Blob }[] = [];
    class FakeClipboardItem {
      constructor(items: Record<string, Blob>) {
        for (const [type, blob] of Object.entries(items)) written.push({ type, blob });
      }
    }
    vi.stubGlobal("ClipboardItem", FakeClipboardItem);
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: { write: vi.fn(async () => {}) } });
    await image.copyImage();
    expect(written).toHaveLength(1);
    expect(written[0].type).toBe("image/png");
    expect(new Uint8Array(await written[0].blob.arrayBuffer())).toEqual(new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
    expect(image.store.get().copied).toBe(true);
    expect(logs()).toContain("Image copied to clipboard!");
    await vi.advanceTimersByTimeAsync(2000);
    expect(image.store.get().copied).toBe(false);
    vi.unstubAllGlobals();
  });

  it("alerts when the clipboard refuses", async () => {
    Object.defineProperty(navigator, "clipboard", { configurable: true, value: undefined });
    await image.copyImage();
    expect(window.alert).toHaveBeenCalledWith("Failed to copy image to clipboard.");
  });
});
