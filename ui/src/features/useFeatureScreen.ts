import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { TFunction } from "i18next";
import { invoke, listen } from "../lib/bridge";
import { extensionRepository, openUrl, outsideAddresses } from "../lib/plugins";
import {
  COMFYUI_WEB_PAGE,
  featureConfigs,
  isMissingNodeFailure,
  modelHubFileUrl,
  videoModelDownloads,
  type FeatureConfig,
} from "./featureConfig";
import { readSetupFlag, runSetupCheck, writeSetupFlag } from "./setupStatus";
import { downloadProgressStep } from "./runTracking/downloadProgress";
import { fetchAudio } from "./runTracking/fetchAudio";
import { fetchVideo } from "./runTracking/fetchVideo";
import type { RetrievalContext } from "./runTracking/retrieval";
import { newRunRefs, trackingRules, type RunRefs } from "./runTracking/rules";
import { createRunTracker, type CompletionSource, type RunTracker } from "./runTracking/tracker";
import {
  describeError,
  type DownloadProgress,
  type EngineMessage,
  type FeatureId,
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
  /** Video: the run prefix of the last generation. */
  runPrefix?(): string;
}

export const SAFETY_CHECK_DELAY_MS = 1000;

/** The view under the heading, in the order of precedence. */
export type FeatureView = "waiting" | "notice" | "form" | "setup";

export function chooseFeatureView(state: {
  feature: FeatureId;
  nodeRegistered: boolean | null;
  isEngineReady: boolean;
  notice: FeatureNotice | null;
  setupDone: boolean;
}): FeatureView {
  if (state.feature === "music" && (state.nodeRegistered === null || !state.isEngineReady) && !state.notice)
    return "waiting";
  if (state.notice) return "notice";
  return state.setupDone ? "form" : "setup";
}

interface Latest {
  props: FeatureScreenProps;
  options: FeatureScreenOptions;
  t: TFunction;
}

interface Setters {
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

/** Stable for the life of one mount; every handler reads current values through refs. */
function createController(config: FeatureConfig, latest: { current: Latest }, set: Setters) {
  const rules = trackingRules[config.id];
  const run: RunRefs = newRunRefs();
  let generating = false;
  let lastLoggedDownload = -1;
  let mounted = true;
  const timers = new Set<ReturnType<typeof setTimeout>>();

  const log = (text: string, level?: LogLevel) => latest.current.props.addLog(text, level);

  const setPreparing = (v: boolean) => {
    run.isPreparing = v;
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

  const retrievalContext = (): RetrievalContext => ({
    run,
    log,
    setResult: set.setResultUrl,
    setStatusText: set.setStatusText,
    finish() {
      setGenerating(false);
      set.setProgressPercent(0);
      set.setStatusText("");
    },
    historyItem: (promptId, dataUrl) => latest.current.options.historyItem(promptId, dataUrl),
    onHistorySaved: () => latest.current.props.onHistorySaved(),
  });

  const retrieve = (promptId: string) => {
    if (rules.retrieval === "audio") {
      const key = config.id === "music" ? "app.fetching_audio" : "app.fetching_voice";
      void fetchAudio(
        { ...retrievalContext(), feature: config.id as "music" | "voice", fetchingText: latest.current.t(key) },
        promptId,
      );
    } else {
      void fetchVideo(
        {
          ...retrievalContext(),
          currentPrompt: () => latest.current.options.currentPrompt?.() ?? "",
          runPrefix: () => latest.current.options.runPrefix?.() ?? "VideoGen",
        },
        promptId,
      );
    }
  };

  const onPreparationDone = (source: CompletionSource) => {
    log(`${config.label} models prepared successfully!${source === "log" ? " (Triggered by engine log)" : ""}`);
    writeSetupFlag(config, true);
    set.setSetupDone(true);
    setPreparing(false);
    setGenerating(false);
    // The engine may still lack a node type; music and voice let a fresh check decide.
    if (rules.retrieval === "audio") void checkSetupStatus();
  };

  const tracker: RunTracker = createRunTracker(rules, {
    run,
    log,
    setProgress: set.setProgressPercent,
    setStatusText: set.setStatusText,
    loadingStatusText: () => {
      const { t } = latest.current;
      return `${t("app.preparing")} (${t("app.engine_preparing")})`;
    },
    onPreparationDone,
    onRunFailed() {
      setPreparing(false);
      setGenerating(false);
    },
    retrieve,
  });

  const downloadVideoModels = async () => {
    const ready = await invoke<boolean>("check_video_model_ready");
    if (ready === true) return;
    log("Downloading required video models...");
    const hub = outsideAddresses().modelHub;
    for (const download of videoModelDownloads) {
      log(download.announcement);
      await invoke("download_model", {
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
    run,
    log,
    tracker,
    checkSetupStatus,

    get isGenerating() {
      return generating;
    },

    onDownloadProgress(event: DownloadProgress) {
      if (!run.isPreparing) return;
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
          const answer = await invoke<string>("install_custom_node", {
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
      if (run.isPreparing || !latest.current.props.isEngineReady) return;
      setPreparing(true);
      setGenerating(true);
      run.runActive = true;
      run.currentPromptId = null;
      set.setProgressPercent(0);
      set.setNotice(null);
      try {
        if (config.id === "video") await downloadVideoModels();
        log(`Starting ${config.id} model preparation...`);
        const answer = await invoke<{ prompt_id?: string } | null>("send_prompt", {
          prompt: config.preparationGraph(),
        });
        run.currentPromptId = answer?.prompt_id ?? null;
      } catch (error) {
        const text = describeError(error);
        log(`Preparation failed: ${text}`, "error");
        setPreparing(false);
        setGenerating(false);
        run.runActive = false;
        if (config.preparationOpensNotice && isMissingNodeFailure(text)) set.setNotice({ type: "missing_node" });
      }
    },

    /** The common first steps of a generation. */
    beginGeneration() {
      setGenerating(true);
      run.runActive = true;
      run.fetching = false;
      run.currentPromptId = null;
      set.setProgressPercent(0);
      set.setStatusText("");
      set.setResultUrl(null);
      set.setNotice(null);
    },

    /** Sends a generation graph; answers its prompt id, or null after a handled failure. */
    async sendGeneration(graph: WorkflowGraph, sendingLine: string): Promise<string | null> {
      try {
        log(sendingLine);
        const answer = await invoke<{ prompt_id?: string } | null>("send_prompt", { prompt: graph });
        run.currentPromptId = answer?.prompt_id ?? null;
        return run.currentPromptId;
      } catch (error) {
        const text = describeError(error);
        log(`${config.label} generation failed: ${text}`, "error");
        setGenerating(false);
        run.runActive = false;
        if (isMissingNodeFailure(text)) set.setNotice({ type: "missing_node" });
        return null;
      }
    },

    /** Voice: fetches a run that already finished when no completion message reached the page. */
    scheduleSafetyCheck(promptId: string) {
      const timer = setTimeout(async () => {
        timers.delete(timer);
        if (!mounted || !run.runActive || run.fetching) return;
        try {
          const history = await invoke<Record<string, unknown> | null>("get_comfyui_history", { promptId });
          if (!mounted || !history || typeof history !== "object" || !(promptId in history)) return;
          log("Found finished voice generation in history during safety check.");
          retrieve(promptId);
        } catch {
          // The regular completion signals still carry the run.
        }
      }, SAFETY_CHECK_DELAY_MS);
      timers.add(timer);
    },

    mount() {
      mounted = true;
    },

    unmount() {
      mounted = false;
      timers.forEach(clearTimeout);
      timers.clear();
    },
  };
}

export type FeatureController = ReturnType<typeof createController>;

/**
 * The state and operations that the music, voice and video screens share: set-up check,
 * one-click install, model preparation and run tracking with retrieval.
 */
export function useFeatureScreen(feature: FeatureId, props: FeatureScreenProps, options: FeatureScreenOptions) {
  const config = featureConfigs[feature];
  const { t } = useTranslation();
  const [setupDone, setSetupDone] = useState(() => readSetupFlag(config));
  const [nodeRegistered, setNodeRegistered] = useState<boolean | null>(null);
  const [notice, setNotice] = useState<FeatureNotice | null>(null);
  const [isPreparing, setIsPreparing] = useState(false);
  const [isGenerating, setIsGenerating] = useState(false);
  const [isInstalling, setIsInstalling] = useState(false);
  const [progressPercent, setProgressPercent] = useState(0);
  const [statusText, setStatusText] = useState("");
  const [resultUrl, setResultUrl] = useState<string | null>(null);

  const latest = useRef<Latest>({ props, options, t });
  useLayoutEffect(() => {
    latest.current = { props, options, t };
  });

  const controllerRef = useRef<FeatureController | null>(null);
  if (!controllerRef.current) {
    controllerRef.current = createController(config, latest, {
      setSetupDone,
      setNodeRegistered,
      setNotice,
      setIsPreparing,
      setIsGenerating,
      setIsInstalling,
      setProgressPercent,
      setStatusText,
      setResultUrl,
    });
  }
  const controller = controllerRef.current;

  useEffect(() => {
    controller.mount();
    let active = true;
    const stops: Array<() => void> = [];
    const subscribe = <T,>(event: string, handler: (payload: T) => void) => {
      listen<T>(event, (e) => {
        if (active) handler(e.payload);
      }).then(
        (stop) => {
          if (active) stops.push(stop);
          else stop();
        },
        (error: unknown) => console.error(`Failed to listen to ${event}:`, error),
      );
    };
    subscribe<EngineMessage>("comfyui-ws-message", (message) => controller.tracker.onWsMessage(message));
    subscribe<string>("engine-stdout", (line) => controller.tracker.onLogLine(String(line)));
    subscribe<string>("engine-stderr", (line) => controller.tracker.onLogLine(String(line)));
    if (feature === "video")
      subscribe<DownloadProgress>("download-progress", (event) => controller.onDownloadProgress(event));
    void controller.checkSetupStatus();
    return () => {
      active = false;
      stops.forEach((stop) => stop());
      controller.unmount();
    };
  }, [controller, feature]);

  return {
    t,
    config,
    controller,
    setupDone,
    nodeRegistered,
    notice,
    isPreparing,
    isGenerating,
    isInstalling,
    progressPercent,
    statusText,
    resultUrl,
    closeNotice: () => setNotice(null),
  };
}

export type FeatureScreen = ReturnType<typeof useFeatureScreen>;
