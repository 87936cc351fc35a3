/*
 * The image screen's state in one store; carries out what the run's rules (imageRun.ts) ask
 * against the back end, the timers and the page.
 */
import { invoke } from "../lib/bridge";
import { promptIdField } from "../lib/engineAnswers";
import { saveDataUrl } from "../lib/saveDataUrl";
import { performPageEffect } from "../lib/steps";
import { Store } from "../lib/store";
import type { AddLog, EngineMessage, HistoryItem } from "../lib/types";
import { initialImageRun, stepImageRun, type ImageRunAction, type ImageRunEvent, type ImageRunState } from "./imageRun";
import { buildImageWorkflow, type AspectRatio } from "./imageWorkflow";

export type { AspectRatio };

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
  /** The checkpoint the screen's list shows, which is the one a generation uses. */
  checkpointInUse(): string;
  /** The back end stored the item; the page's list takes it in front. */
  onHistorySaved(item: HistoryItem): void;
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

  private run: ImageRunState = initialImageRun;
  private copiedTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly context: ImageContext) {}

  private get state(): ImageState {
    return this.store.get();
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

  /** Feeds one event to the run's rules and carries out what they ask; settles when the commands it sent did. */
  private dispatch = (event: ImageRunEvent): Promise<void> => {
    const { state, actions } = stepImageRun(this.run, event);
    this.run = state;
    this.store.set({ generating: state.generating, progress: state.progress, currentPromptId: state.currentPromptId });
    return Promise.all(actions.map(this.perform)).then(() => undefined);
  };

  private perform = (action: ImageRunAction): Promise<void> | undefined => {
    switch (action.type) {
      case "log":
      case "alert":
      case "console":
        performPageEffect(action, this.context.addLog);
        return;
      case "showImage":
        this.store.set({ generatedImage: action.dataUrl });
        return;
      case "wait":
        setTimeout(() => void this.dispatch(action.then), action.ms);
        return;
      case "saveHistory":
        return this.saveHistoryItem(action.item);
      case "sendPrompt": {
        const { run, prompt, negativePrompt, width, height, checkpoint } = action;
        const graph = buildImageWorkflow(prompt, negativePrompt, width, height, checkpoint);
        return invoke("send_prompt", { prompt: graph }).then(
          (answer) => {
            const promptId = promptIdField(answer);
            return typeof promptId === "string"
              ? this.dispatch({ type: "sendAnswered", run, promptId })
              : this.dispatch({ type: "sendFailed", run, error: new Error("The engine's answer names no prompt_id") });
          },
          (error: unknown) => this.dispatch({ type: "sendFailed", run, error }),
        );
      }
      case "interrupt":
        return invoke("interrupt_comfyui").then(
          () => this.dispatch({ type: "interruptSent", run: action.run }),
          (error: unknown) => this.dispatch({ type: "interruptFailed", error }),
        );
      case "readHistory": {
        const { promptId, attempt } = action;
        return invoke("get_comfyui_history", { promptId }).then(
          (history) => this.dispatch({ type: "historyRead", promptId, attempt, history }),
          (error: unknown) => this.dispatch({ type: "fetchFailed", promptId, attempt, error }),
        );
      }
      case "readImage": {
        const { promptId, attempt, file } = action;
        return invoke("get_comfyui_image", {
          filename: file.filename,
          subfolder: file.subfolder,
          imageType: file.type,
        }).then(
          (dataUrl) => this.dispatch({ type: "imageRead", promptId, attempt, dataUrl, now: Date.now() }),
          (error: unknown) => this.dispatch({ type: "fetchFailed", promptId, attempt, error }),
        );
      }
    }
  };

  generateImage = (): Promise<void> => {
    const { promptText, negativePrompt, aspectRatio } = this.state;
    return this.dispatch({
      type: "generate",
      promptText,
      negativePrompt,
      aspectRatio,
      engineReady: this.context.isEngineReady(),
      usableCount: this.context.usableModelCount(),
      checkpoint: this.context.checkpointInUse(),
    });
  };

  handleEngineMessage = (message: EngineMessage): Promise<void> => this.dispatch({ type: "engineMessage", message });

  /** Percentages from the engine's log lines. */
  onEnginePercent = (percent: number): void =>
    void this.dispatch({ type: "logPercent", percent, imageTabShown: this.context.imageTabShown() });

  cancelGeneration = (): Promise<void> => this.dispatch({ type: "cancel" });

  /** The engine went down; a generation it was carrying ends now, with the reason. */
  engineStopped = (reason: string): Promise<void> => this.dispatch({ type: "engineStopped", reason });

  saveHistoryItem = async (item: HistoryItem): Promise<void> => {
    try {
      await invoke("save_to_history", { item });
      this.context.onHistorySaved(item);
    } catch (e) {
      console.error("Failed to save history:", e);
    }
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
    const path = await saveDataUrl(this.state.generatedImage, {
      filter: { name: "Image", extensions: ["png"] },
      defaultPath: `generated_${Date.now()}.png`,
      failure: "Failed to save image:",
      failureAlert: "Failed to save image.",
    });
    if (path) this.context.addLog(`Image saved to ${path}`);
  };
}
