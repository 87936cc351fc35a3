/* The models: installed ones, the catalogue, and the downloads with their progress. */
import { invoke } from "../lib/bridge";
import type { ArgsOf } from "../lib/commands";
import { errorText } from "../lib/errors";
import { ask, fetchJson, outsideAddresses } from "../lib/plugins";
import { Store } from "../lib/store";
import type { DownloadProgress, ModelInfo } from "../lib/types";
import {
  catalogueSearchUrl,
  downloadUrlOf,
  largestModel,
  modelFileName,
  readCatalogueItems,
  type CatalogueItem,
  type DirectDownload,
} from "./modelRules";

/** The key of `downloadProgress` that stands for a managed engine setup in progress. */
export const SETUP_PROGRESS_KEY = -1;
export const PROGRESS_LINGER_MS = 3000;

export type ModelsTab = "installed" | "marketplace";

export interface ModelState {
  installedModels: ModelInfo[];
  selectedModel: string;
  modelsTab: ModelsTab;
  searchQuery: string;
  searchResults: CatalogueItem[];
  downloadProgress: Record<number, number>;
  downloadBytes: Record<number, { downloaded: number; total: number }>;
}

/** One model file to fetch into the engine's model folders. */
export type ModelDownload = ArgsOf<"download_model">;

/** What a screen that needs model files of its own asks the page's model store. */
export interface ModelDownloads {
  /** Runs one download; its entry in the page's download state ends with the command, whatever the outcome. */
  download(request: ModelDownload): Promise<void>;
  /** Hears every "download-progress" event the page receives, until the returned function is called. */
  watchProgress(listener: (progress: DownloadProgress) => void): () => void;
}

function without<T>(table: Record<number, T>, key: number): Record<number, T> {
  const copy = { ...table };
  delete copy[key];
  return copy;
}

export class ModelStore implements ModelDownloads {
  /** Whether the image tab is the one shown; a finished download then leaves the sub-tab alone. */
  constructor(private readonly imageTabShown: () => boolean = () => false) {}

  /**
   * Downloads of this store whose command has answered. The command's answer can overtake the
   * progress events sent before it, so an event of one of these comes late and is dropped.
   */
  private readonly ended = new Set<number>();

  private readonly progressWatchers = new Set<(progress: DownloadProgress) => void>();

  readonly store = new Store<ModelState>({
    installedModels: [],
    selectedModel: "",
    modelsTab: "installed",
    searchQuery: "",
    searchResults: [],
    downloadProgress: {},
    downloadBytes: {},
  });

  loadModels = async (): Promise<void> => {
    try {
      const models = await invoke("get_available_models");
      this.store.set({ installedModels: models });
      const largest = largestModel(models);
      if (largest && this.store.get().selectedModel === "") this.store.set({ selectedModel: largest.name });
    } catch (e) {
      console.error("Failed to load models:", e);
    }
  };

  refreshCheckpoints = async (): Promise<void> => {
    try {
      await invoke("refresh_comfyui");
    } catch (e) {
      console.error("Failed to refresh checkpoints:", e);
    }
  };

  selectModel = (name: string): void => {
    this.store.set({ selectedModel: name });
  };

  setProgress(id: number, percentage: number): void {
    this.store.set((state) => ({ downloadProgress: { ...state.downloadProgress, [id]: percentage } }));
  }

  clearProgress(id: number): void {
    this.store.set((state) => ({
      downloadProgress: without(state.downloadProgress, id),
      downloadBytes: without(state.downloadBytes, id),
    }));
  }

  setManagedSetupMarker = (active: boolean): void => {
    if (active) this.setProgress(SETUP_PROGRESS_KEY, 0);
    else this.clearProgress(SETUP_PROGRESS_KEY);
  };

  /** The page's one subscription to "download-progress" hands every event here. */
  onDownloadProgress = (progress: DownloadProgress): void => {
    this.trackProgress(progress);
    for (const watcher of [...this.progressWatchers]) watcher(progress);
  };

  watchProgress = (listener: (progress: DownloadProgress) => void): (() => void) => {
    this.progressWatchers.add(listener);
    return () => {
      this.progressWatchers.delete(listener);
    };
  };

  private trackProgress(progress: DownloadProgress): void {
    const id = progress.model_id;
    if (this.ended.has(id)) return;
    this.store.set((state) => ({
      downloadProgress: { ...state.downloadProgress, [id]: progress.percentage },
      downloadBytes: { ...state.downloadBytes, [id]: { downloaded: progress.downloaded, total: progress.total } },
    }));
    if (progress.percentage >= 100) {
      void this.loadModels();
      setTimeout(() => this.clearProgress(id), PROGRESS_LINGER_MS);
    }
  }

  /**
   * A download that another screen runs (the video models): once its command has answered,
   * whatever the outcome, its entry goes and its late progress events are dropped.
   */
  download = async (request: ModelDownload): Promise<void> => {
    try {
      await this.runDownload(request);
    } finally {
      this.clearProgress(request.modelId);
    }
  };

  /** The page's one call of download_model; its progress events count until the command answers. */
  private runDownload(request: ModelDownload): Promise<null> {
    const id = request.modelId;
    this.ended.delete(id);
    return invoke("download_model", request).finally(() => this.ended.add(id));
  }

  startModelDownload = async (item: CatalogueItem | DirectDownload): Promise<void> => {
    const url = downloadUrlOf(item);
    // Without an id the download could not be followed, without a name its file not be named.
    const { id, name } = item;
    if (!url || id === undefined || name === undefined) return;
    const fileName = modelFileName(name);
    this.setProgress(id, 0);
    const answered = this.runDownload({ modelId: id, url, fileName });
    try {
      await answered;
      this.setProgress(id, 100);
      // A server that gives no size never sends 100 %; do not keep the buttons locked for it.
      setTimeout(() => {
        if (this.store.get().downloadProgress[id] === 100) this.clearProgress(id);
      }, PROGRESS_LINGER_MS);
      await this.loadModels();
      await this.refreshCheckpoints();
      if (!this.imageTabShown()) this.store.set({ modelsTab: "installed" });
    } catch (e) {
      console.error("Download failed:", e);
      alert(`Download failed: ${errorText(e)}`);
      this.clearProgress(id);
    }
  };

  deleteInstalledModel = async (name: string, confirmText: string, title: string): Promise<void> => {
    try {
      const yes = await ask(confirmText, { title, kind: "warning" });
      if (!yes) return;
      await invoke("delete_model", { name });
      await this.loadModels();
    } catch (e) {
      console.error("Delete failed:", e);
    }
  };

  searchCatalogue = async (): Promise<void> => {
    try {
      const { modelCatalogue } = await outsideAddresses();
      const answer = await fetchJson<unknown>(catalogueSearchUrl(modelCatalogue, this.store.get().searchQuery));
      this.store.set({ searchResults: readCatalogueItems(answer) });
    } catch (e) {
      console.error("Civitai search failed:", e);
    }
  };

  setSearchQuery = (text: string): void => {
    this.store.set({ searchQuery: text });
  };

  setModelsTab = (tab: ModelsTab): void => {
    this.store.set({ modelsTab: tab });
  };
}
