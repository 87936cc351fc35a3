/*
 * The state of a music, voice or video screen in one store, and what the screen does: the set-up
 * check, the one-click install, the model preparation and the start of each run, which a run
 * driver (runs/runDriver.ts) then follows through the run's steps (runs/runMachine.ts).
 */
import type { TFunction } from "i18next";
import { invoke } from "../lib/bridge";
import { promptIdField } from "../lib/engineAnswers";
import { Store } from "../lib/store";
import { extensionRepository, openUrl, outsideAddresses } from "../lib/plugins";
import { COMFYUI_WEB_PAGE, modelHubFileUrl, type FeatureConfig, type ModelDownloads } from "./featureConfig";
import { installedButNotLoaded, readSetupFlag, runSetupCheck, writeSetupFlag } from "./setupStatus";
import { downloadProgressStep } from "../runs/downloadProgress";
import { driveRun, type RunDriver } from "../runs/runDriver";
import type { RunKind, StatusKind } from "../runs/runTypes";
import {
  describeError,
  type DownloadProgress,
  type EngineMessage,
  type FeatureNotice,
  type FeatureScreenProps,
  type HistoryItem,
  type LogLevel,
  type WorkflowGraph,
} from "./types";

/** What a screen adds to the shared machinery. */
export interface FeatureScreenOptions {
  historyItem(promptId: string, dataUrl: string): HistoryItem;
  /** Video: the prompt area's text at this moment. */
  currentPrompt?(): string;
}

export interface Latest {
  props: FeatureScreenProps;
  options: FeatureScreenOptions;
  t: TFunction;
}

/**
 * idle: nothing runs; preparing: a model preparation runs, which counts as generating too;
 * generating: a generation runs, or its result is being fetched.
 */
export type FeatureActivity = "idle" | "preparing" | "generating";

export interface FeatureState {
  setupDone: boolean;
  /** Music: whether its node type is registered; null until the first check answered. */
  nodeRegistered: boolean | null;
  notice: FeatureNotice | null;
  activity: FeatureActivity;
  installing: boolean;
  progressPercent: number;
  statusText: string;
  resultUrl: string | null;
}

/**
 * Stable for the life of one mount; every handler reads the screen's current properties
 * through `latest`.
 */
export function createFeatureStore(config: FeatureConfig, latest: { current: Latest }) {
  const store = new Store<FeatureState>({
    setupDone: readSetupFlag(config),
    nodeRegistered: null,
    notice: null,
    activity: "idle",
    installing: false,
    progressPercent: 0,
    statusText: "",
    resultUrl: null,
  });
  let run: RunDriver | null = null;
  let lastLoggedDownload = -1;

  const log = (text: string, level?: LogLevel) => latest.current.props.addLog(text, level);
  const activity = () => store.get().activity;

  /** The engine's lines about importing the feature's extensions, folder by folder. */
  const importErrorLines = () =>
    config.installs.flatMap((extension) => [...latest.current.props.importErrors(extension.folder)]);

  const notLoadedNotice = (): FeatureNotice => ({ type: "not_loaded", errorLines: importErrorLines() });

  /**
   * The panel for a feature whose node types the engine lacks: the missing extension's, unless
   * its folders are all there, when installing again would change nothing.
   */
  const openExtensionNotice = async (nodesMissing: boolean) => {
    let notLoaded = false;
    try {
      notLoaded = await installedButNotLoaded(config, nodesMissing);
    } catch (error) {
      console.error(config.setupCheckFailure, error);
    }
    store.set({ notice: notLoaded ? notLoadedNotice() : { type: "missing_node" } });
  };

  const checkSetupStatus = async () => {
    try {
      const nodeAnswer = (nodeRegistered: boolean) => store.set({ nodeRegistered });
      const verdict = await runSetupCheck(config, config.id === "music" ? nodeAnswer : undefined);
      if (verdict === "missing") {
        store.set({ setupDone: false });
        writeSetupFlag(config, false);
        // A check that asked for no folder has yet to learn whether the extension is there.
        if (config.extensionFolders.length === 0) await openExtensionNotice(true);
        else store.set({ notice: { type: "missing_node" } });
        return;
      }
      const ready = verdict === "ready";
      store.set({ setupDone: ready });
      writeSetupFlag(config, ready);
      // Installed and not loaded: told at once when the engine reported why, else after a restart
      // or when a preparation finds it.
      const notice = verdict === "not_loaded" && importErrorLines().length > 0 ? notLoadedNotice() : null;
      store.set({ notice });
    } catch (error) {
      console.error(config.setupCheckFailure, error);
    }
  };

  const statusText = (status: StatusKind) => {
    const { t } = latest.current;
    if (status === "loading") return `${t("app.preparing")} (${t("app.engine_preparing")})`;
    if (status === "fetching") return t(config.id === "music" ? "app.fetching_audio" : "app.fetching_voice");
    return "";
  };

  const onPreparationDone = () => {
    writeSetupFlag(config, true);
    store.set({ setupDone: true, activity: "idle" });
    // The engine may still lack a node type; music and voice let a fresh check decide.
    if (config.id !== "video") void checkSetupStatus();
  };

  /** A new run to follow; the one before it has ended, or is only retrieving. */
  const follow = (kind: RunKind, runPrefix: string): RunDriver => {
    run?.detach();
    run = driveRun(
      { feature: config.id, kind, runPrefix },
      {
        log,
        progress: (progressPercent) => store.set({ progressPercent }),
        status: (status) => store.set({ statusText: statusText(status) }),
        showResult: (resultUrl) => store.set({ resultUrl }),
        historyItem: (promptId, dataUrl) => latest.current.options.historyItem(promptId, dataUrl),
        historySaved: () => latest.current.props.onHistorySaved(),
        prepared: onPreparationDone,
        ended: () => store.set({ activity: "idle" }),
        finished: () => store.set({ activity: "idle", progressPercent: 0, statusText: "" }),
        openNotice: () => void openExtensionNotice(false),
        promptArea: () => latest.current.options.currentPrompt?.() ?? "",
      },
    );
    return run;
  };

  const promptIdOf = (answer: unknown): string | null => {
    const id = promptIdField(answer);
    return typeof id === "string" && id !== "" ? id : null;
  };

  const downloadModels = async (downloads: ModelDownloads) => {
    const ready = await invoke(config.readinessCommand);
    if (ready === true) return;
    log(downloads.starting);
    const hub = outsideAddresses().modelHub;
    for (const download of downloads.files) {
      log(download.announcement);
      await latest.current.props.downloads.download({
        modelId: download.modelId,
        url: modelHubFileUrl(hub, download),
        fileName: download.fileName,
        subFolder: download.subFolder,
      });
    }
    log(downloads.done);
    try {
      await invoke("refresh_comfyui");
    } catch (error) {
      console.error("Failed to refresh ComfyUI:", error);
    }
  };

  return {
    store,
    log,
    checkSetupStatus,

    get isGenerating() {
      return activity() !== "idle";
    },

    closeNotice: () => store.set({ notice: null }),

    onWsMessage(message: EngineMessage) {
      run?.dispatch({ type: "ws", message });
    },

    onLogLine(line: string) {
      run?.dispatch({ type: "log", line });
    },

    onDownloadProgress(event: DownloadProgress) {
      if (activity() !== "preparing") return;
      const step = downloadProgressStep(lastLoggedDownload, event);
      if (!step) return;
      store.set({ progressPercent: step.percent });
      if (step.line) log(step.line);
      lastLoggedDownload = step.lastLogged;
    },

    async autoInstallExtension() {
      store.set({ installing: true });
      try {
        for (const extension of config.installs) {
          log(`Attempting auto-install for ${extension.name}...`);
          const answer = await invoke("install_custom_node", {
            repoUrl: extensionRepository(extension.folder, extension.repo),
            folderName: extension.folder,
          });
          log(String(answer));
        }
        if (config.installOffersRestart) {
          store.set({ notice: { type: "missing_node", showRestart: true } });
        } else {
          alert(latest.current.t("app.install_success"));
          store.set({ notice: null });
        }
      } catch (error) {
        const text = `Installation failed: ${describeError(error)}`;
        log(text, "error");
        alert(text);
      } finally {
        store.set({ installing: false });
      }
    },

    async openComfyUI() {
      try {
        await openUrl(COMFYUI_WEB_PAGE);
      } catch (error) {
        log(`Failed to open ComfyUI: ${describeError(error)}`, "error");
      }
    },

    async prepareModels() {
      if (activity() === "preparing" || !latest.current.props.isEngineReady) return;
      store.set({ activity: "preparing", progressPercent: 0, notice: null });
      // A preparation fetches nothing, so it needs no prefix of its own.
      const preparation = follow("preparation", "");
      try {
        // The downloads take long and cannot help an extension the engine did not load.
        if (config.modelDownloads && (await installedButNotLoaded(config))) {
          const names = config.installs.map((extension) => extension.name).join(", ");
          preparation.dispatch({ type: "sendFailed", error: `The engine has not loaded the installed extension ${names}` });
          store.set({ notice: notLoadedNotice() });
          return;
        }
        if (config.modelDownloads) await downloadModels(config.modelDownloads);
        log(`Starting ${config.id} model preparation...`);
        const answer = await invoke("send_prompt", { prompt: config.preparationGraph() });
        preparation.dispatch({ type: "sent", promptId: promptIdOf(answer) });
      } catch (error) {
        preparation.dispatch({ type: "sendFailed", error: describeError(error) });
      }
    },

    /** The common first steps of a generation whose outputs carry `runPrefix`. */
    beginGeneration(runPrefix: string) {
      store.set({ activity: "generating", progressPercent: 0, statusText: "", resultUrl: null, notice: null });
      follow("generation", runPrefix);
    },

    /** Sends the generation graph of the run just begun; the run follows it from here. */
    async sendGeneration(graph: WorkflowGraph, sendingLine: string) {
      const generation = run;
      if (!generation) return;
      try {
        log(sendingLine);
        const answer = await invoke("send_prompt", { prompt: graph });
        generation.dispatch({ type: "sent", promptId: promptIdOf(answer) });
      } catch (error) {
        generation.dispatch({ type: "sendFailed", error: describeError(error) });
      }
    },

    unmount() {
      // The screen goes with the engine, whose end also ends the run it was carrying.
      const reason = latest.current.props.engineDownReason();
      if (reason !== null) run?.dispatch({ type: "engineStopped", reason });
      run?.detach();
    },
  };
}

export type FeatureStore = ReturnType<typeof createFeatureStore>;
