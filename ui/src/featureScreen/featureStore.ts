import type { TFunction } from "i18next";
import { invoke } from "../lib/bridge";
import { promptIdField } from "../lib/engineAnswers";
import { extensionRepository, openUrl, outsideAddresses } from "../lib/plugins";
import { COMFYUI_WEB_PAGE, modelHubFileUrl, videoModelDownloads, type FeatureConfig } from "./featureConfig";
import { runSetupCheck, writeSetupFlag } from "./setupStatus";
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

export interface Setters {
  setSetupDone(v: boolean): void;
  setNodeRegistered(v: boolean | null): void;
  setNotice(v: FeatureNotice | null): void;
  setIsPreparing(v: boolean): void;
  setIsGenerating(v: boolean): void;
  setIsInstalling(v: boolean): void;
  setProgressPercent(v: number): void;
  setStatusText(v: string): void;
  setResultUrl(v: string | null): void;
}

/**
 * What a feature screen does: set-up check, one-click install, model preparation, and the start
 * of each run, which a run driver then follows. Stable for the life of one mount; every handler
 * reads current values through refs.
 */
export function createController(config: FeatureConfig, latest: { current: Latest }, set: Setters) {
  let run: RunDriver | null = null;
  let preparing = false;
  let generating = false;
  let lastLoggedDownload = -1;

  const log = (text: string, level?: LogLevel) => latest.current.props.addLog(text, level);

  const setPreparing = (v: boolean) => {
    preparing = v;
    set.setIsPreparing(v);
  };
  const setGenerating = (v: boolean) => {
    generating = v;
    set.setIsGenerating(v);
  };

  const checkSetupStatus = async () => {
    try {
      const verdict = await runSetupCheck(config, config.id === "music" ? set.setNodeRegistered : undefined);
      if (verdict === "missing") {
        set.setSetupDone(false);
        writeSetupFlag(config, false);
        set.setNotice({ type: "missing_node" });
        return;
      }
      const ready = verdict === "ready";
      set.setSetupDone(ready);
      writeSetupFlag(config, ready);
      set.setNotice(null);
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
    set.setSetupDone(true);
    setPreparing(false);
    setGenerating(false);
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
        progress: set.setProgressPercent,
        status: (status) => set.setStatusText(statusText(status)),
        showResult: set.setResultUrl,
        historyItem: (promptId, dataUrl) => latest.current.options.historyItem(promptId, dataUrl),
        historySaved: () => latest.current.props.onHistorySaved(),
        prepared: onPreparationDone,
        ended() {
          setPreparing(false);
          setGenerating(false);
        },
        finished() {
          setGenerating(false);
          set.setProgressPercent(0);
          set.setStatusText("");
        },
        openNotice: () => set.setNotice({ type: "missing_node" }),
        promptArea: () => latest.current.options.currentPrompt?.() ?? "",
      },
    );
    return run;
  };

  const promptIdOf = (answer: unknown): string | null => {
    const id = promptIdField(answer);
    return typeof id === "string" && id !== "" ? id : null;
  };

  const downloadVideoModels = async () => {
    const ready = await invoke("check_video_model_ready");
    if (ready === true) return;
    log("Downloading required video models...");
    const hub = outsideAddresses().modelHub;
    for (const download of videoModelDownloads) {
      log(download.announcement);
      await latest.current.props.downloads.download({
        modelId: download.modelId,
        url: modelHubFileUrl(hub, download),
        fileName: download.fileName,
        subFolder: download.subFolder,
      });
    }
    log("All video models downloaded successfully.");
    try {
      await invoke("refresh_comfyui");
    } catch (error) {
      console.error("Failed to refresh ComfyUI:", error);
    }
  };

  return {
    log,
    checkSetupStatus,

    get isGenerating() {
      return generating;
    },

    onWsMessage(message: EngineMessage) {
      run?.dispatch({ type: "ws", message });
    },

    onLogLine(line: string) {
      run?.dispatch({ type: "log", line });
    },

    onDownloadProgress(event: DownloadProgress) {
      if (!preparing) return;
      const step = downloadProgressStep(lastLoggedDownload, event);
      if (!step) return;
      set.setProgressPercent(step.percent);
      if (step.line) log(step.line);
      lastLoggedDownload = step.lastLogged;
    },

    async autoInstallExtension() {
      set.setIsInstalling(true);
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
          set.setNotice({ type: "missing_node", showRestart: true });
        } else {
          alert(latest.current.t("app.install_success"));
          set.setNotice(null);
        }
      } catch (error) {
        const text = `Installation failed: ${describeError(error)}`;
        log(text, "error");
        alert(text);
      } finally {
        set.setIsInstalling(false);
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
      if (preparing || !latest.current.props.isEngineReady) return;
      setPreparing(true);
      setGenerating(true);
      set.setProgressPercent(0);
      set.setNotice(null);
      // A preparation fetches nothing, so it needs no prefix of its own.
      const preparation = follow("preparation", "");
      try {
        if (config.id === "video") await downloadVideoModels();
        log(`Starting ${config.id} model preparation...`);
        const answer = await invoke("send_prompt", { prompt: config.preparationGraph() });
        preparation.dispatch({ type: "sent", promptId: promptIdOf(answer) });
      } catch (error) {
        preparation.dispatch({ type: "sendFailed", error: describeError(error) });
      }
    },

    /** The common first steps of a generation whose outputs carry `runPrefix`. */
    beginGeneration(runPrefix: string) {
      setGenerating(true);
      set.setProgressPercent(0);
      set.setStatusText("");
      set.setResultUrl(null);
      set.setNotice(null);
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

export type FeatureController = ReturnType<typeof createController>;
