import { invoke } from "../lib/bridge";
import { errorText } from "../lib/errors";
import { save } from "../lib/plugins";
import { Store } from "../lib/store";
import type { AddLog, EngineMessage, HistoryItem } from "../lib/types";
import { baseSize, buildImageWorkflow, imageSize } from "./workflow";

export type AspectRatio = "square" | "vertical" | "horizontal";

export const FETCH_ATTEMPTS = 6;
export const FETCH_SPACING_MS = 2000;
export const QUEUE_EMPTY_GRACE_MS = 2000;
export const COPIED_MS = 2000;

export interface ImageState {
  promptText: string;
  negativePrompt: string;
  aspectRatio: AspectRatio;
  generating: boolean;
  progress: number;
  generatedImage: string | null;
  currentPromptId: string | null;
  zoomOpen: boolean;
  copied: boolean;
}

/** What the image screen needs from the rest of the page. */
export interface ImageContext {
  addLog: AddLog;
  isEngineReady(): boolean;
  imageTabShown(): boolean;
  usableModelCount(): number;
  selectedModel(): string;
  /** The back end stored the item; the page's list takes it in front. */
  onHistorySaved(item: HistoryItem): void;
}

interface OutputFileRef {
  filename: string;
  subfolder: string;
  type: string;
}

type HistoryAnswer = Record<string, { outputs?: Record<string, { images?: OutputFileRef[] }> } | undefined>;

function firstImage(outputs: Record<string, { images?: OutputFileRef[] }>): OutputFileRef | undefined {
  const nodeIds = Object.keys(outputs).sort((a, b) => Number(a) - Number(b));
  for (const nodeId of nodeIds) {
    const images = outputs[nodeId]?.images;
    if (Array.isArray(images) && images.length > 0) return images[0];
  }
  return undefined;
}

function dataUrlBlob(dataUrl: string): Blob {
  const comma = dataUrl.indexOf(",");
  const mime = /^data:([^;,]+)/.exec(dataUrl)?.[1] ?? "image/png";
  const binary = atob(dataUrl.slice(comma + 1));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return new Blob([bytes], { type: mime });
}

export class ImageStore {
  readonly store = new Store<ImageState>({
    promptText: "",
    negativePrompt: "",
    aspectRatio: "square",
    generating: false,
    progress: 0,
    generatedImage: null,
    currentPromptId: null,
    zoomOpen: false,
    copied: false,
  });

  // The texts and base size of the generation in progress, for its history item.
  private remembered = { prompt: "", negativePrompt: "", base: 512 };
  private readonly fetchesStarted = new Set<string>();
  // Engine messages that came while the submission had not answered yet; they wait for its prompt
  // id, since an engine can finish or fail a prompt before its id reaches the page.
  private held: EngineMessage[] | null = null;
  private copiedTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly context: ImageContext) {}

  private get state(): ImageState {
    return this.store.get();
  }

  private endGeneration(resetProgress: boolean): void {
    this.store.set(resetProgress ? { generating: false, progress: 0 } : { generating: false });
  }

  setPrompt = (text: string): void => this.store.set({ promptText: text });
  setAspectRatio = (aspect: AspectRatio): void => this.store.set({ aspectRatio: aspect });
  setZoom = (open: boolean): void => this.store.set({ zoomOpen: open });

  /** Brings back the texts and the picture of an earlier image; nothing else. */
  restore(item: HistoryItem): void {
    this.store.set({
      promptText: item.prompt,
      negativePrompt: item.negative_prompt ?? "",
      generatedImage: item.image_url ?? null,
    });
  }

  generateImage = async (): Promise<void> => {
    const { addLog } = this.context;
    const { promptText, negativePrompt } = this.state;
    if (promptText === "") return void alert("Prompt is empty");
    if (this.state.generating) return;
    if (!this.context.isEngineReady()) return void alert("Engine is not ready");
    if (this.context.usableModelCount() === 0) return void alert("No valid models found. Please download a model.");
    const model = this.context.selectedModel();
    if (model === "") return void alert("No model selected");

    const base = baseSize(model);
    this.remembered = { prompt: promptText, negativePrompt, base };
    this.store.set({ generating: true, progress: 0, generatedImage: null });
    const { width, height } = imageSize(this.state.aspectRatio, base);
    addLog(`Creating workflow with model: ${model}`);
    const graph = buildImageWorkflow(promptText, negativePrompt, width, height, model);

    addLog("Sending prompt to ComfyUI through the back end...");
    this.held = [];
    try {
      const answer = await invoke<{ prompt_id: string }>("send_prompt", { prompt: graph });
      this.store.set({ currentPromptId: answer.prompt_id });
      addLog(`Prompt accepted! ID: ${answer.prompt_id}. Waiting for engine...`);
      const held = this.held;
      this.held = null;
      held.forEach(this.handleEngineMessage);
    } catch (e) {
      this.held = null;
      const message = errorText(e);
      addLog(`Error during prompt submission: ${message}`);
      console.error("Generation failed:", e);
      alert(`Generation failed: ${message}`);
      this.endGeneration(false);
    }
  };

  handleEngineMessage = (message: EngineMessage): void => {
    if (this.held !== null) {
      this.held.push(message);
      return;
    }
    const data = message.data ?? {};
    const promptId = this.state.currentPromptId;
    if (message.type === "status") {
      const status = data.status as { exec_info?: { queue_remaining?: number } } | undefined;
      if (status?.exec_info?.queue_remaining !== 0 || !this.state.generating || promptId === null) return;
      // Engines that do not know our client id never send the final "executing"; look anyway.
      setTimeout(() => {
        if (!this.state.generating || this.fetchesStarted.has(promptId)) return;
        this.context.addLog("Queue is empty. Checking for results...");
        void this.fetchImageResult(promptId);
      }, QUEUE_EMPTY_GRACE_MS);
      return;
    }
    if (promptId === null) return;
    switch (message.type) {
      case "executing":
        if (data.node === null) {
          if (data.prompt_id !== promptId || this.fetchesStarted.has(promptId)) return;
          this.context.addLog("Execution finished successfully. Fetching result...");
          void this.fetchImageResult(promptId);
        } else if (data.node !== undefined) {
          this.context.addLog(`Executing node ${data.node}`, "engine");
        }
        return;
      case "progress":
        if (data.prompt_id !== promptId) return;
        this.store.set({ progress: Math.round((Number(data.value) / Number(data.max)) * 100) });
        return;
      case "execution_error": {
        if (data.prompt_id !== promptId) return;
        const text = typeof data.exception_message === "string" ? data.exception_message : "";
        const shown = text === "" ? "Unknown execution error" : text;
        this.context.addLog(shown, "error");
        alert(`Execution Error: ${shown}`);
        this.endGeneration(false);
        return;
      }
    }
  };

  /** Percentages from the engine's log lines, while this screen is generating. */
  onEnginePercent = (percent: number): void => {
    if (this.context.imageTabShown() && this.state.generating) this.store.set({ progress: percent });
  };

  fetchImageResult = async (promptId: string, attempt = 0): Promise<void> => {
    const { addLog } = this.context;
    const last = attempt >= FETCH_ATTEMPTS - 1;
    const retry = () => setTimeout(() => void this.fetchImageResult(promptId, attempt + 1), FETCH_SPACING_MS);
    this.fetchesStarted.add(promptId);
    addLog(`Fetching history for ID: ${promptId} (Attempt ${attempt + 1})`);
    try {
      const history = await invoke<HistoryAnswer | null>("get_comfyui_history", { promptId });
      const outputs = history?.[promptId]?.outputs;
      if (!outputs) {
        if (!last) {
          addLog("History not found yet, retrying in 2s...");
          retry();
          return;
        }
        throw new Error("No history found for this prompt ID");
      }
      const ref = firstImage(outputs);
      if (!ref) {
        if (!last) {
          addLog("Outputs found but no images yet, retrying in 2s...");
          retry();
          return;
        }
        alert("No image output found in ComfyUI history.");
        this.endGeneration(true);
        return;
      }
      const dataUrl = await invoke<string>("get_comfyui_image", {
        filename: ref.filename,
        subfolder: ref.subfolder,
        imageType: ref.type,
      });
      this.store.set({ generatedImage: dataUrl });
      addLog("Image found and proxied!");
      const { prompt, negativePrompt, base } = this.remembered;
      void this.saveHistoryItem({
        id: promptId,
        prompt,
        negative_prompt: negativePrompt,
        timestamp: Date.now(),
        image_url: dataUrl,
        width: base,
        height: base,
      });
      this.endGeneration(true);
    } catch (e) {
      console.error("Failed to fetch image:", e);
      if (!last) {
        retry();
        return;
      }
      alert(`Failed to fetch image: ${errorText(e)}`);
      this.endGeneration(true);
    }
  };

  saveHistoryItem = async (item: HistoryItem): Promise<void> => {
    try {
      await invoke("save_to_history", { item });
      this.context.onHistorySaved(item);
    } catch (e) {
      console.error("Failed to save history:", e);
    }
  };

  cancelGeneration = async (): Promise<void> => {
    this.context.addLog("Sending interrupt signal...");
    try {
      await invoke("interrupt_comfyui");
    } catch (e) {
      console.error("Failed to interrupt:", e);
      return;
    }
    this.context.addLog("Interrupt signal sent to engine.");
    this.endGeneration(false);
  };

  copyImage = async (): Promise<void> => {
    const image = this.state.generatedImage;
    if (!image) return;
    try {
      const blob = dataUrlBlob(image);
      await navigator.clipboard.write([new ClipboardItem({ [blob.type]: blob })]);
      this.store.set({ copied: true });
      clearTimeout(this.copiedTimer);
      this.copiedTimer = setTimeout(() => this.store.set({ copied: false }), COPIED_MS);
      this.context.addLog("Image copied to clipboard!");
    } catch (e) {
      console.error("Failed to copy image:", e);
      alert("Failed to copy image to clipboard.");
    }
  };

  saveImage = async (): Promise<void> => {
    const image = this.state.generatedImage;
    if (!image) return;
    try {
      const path = await save({
        filters: [{ name: "Image", extensions: ["png"] }],
        defaultPath: `generated_${Date.now()}.png`,
      });
      if (!path) return;
      await invoke("write_base64_to_file", { base64Data: image, path });
      this.context.addLog(`Image saved to ${path}`);
    } catch (e) {
      console.error("Failed to save image:", e);
      alert("Failed to save image.");
    }
  };
}
