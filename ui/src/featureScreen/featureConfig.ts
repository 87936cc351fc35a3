/*
 * The shape of what the music, voice and video screens differ in outside their forms (node types,
 * extensions, set-up flags, readiness commands, preparation); each screen's folder fills it in.
 */
import type { CommandName } from "../lib/commands";
import type { FeatureId, WorkflowGraph } from "./types";

/** One extension a screen installs: `folder` under custom_nodes, `repo` on the code-hosting site. */
export interface FeatureExtension {
  name: string;
  folder: string;
  repo: string;
}

/** Shown by its folder's name. */
function extension(folder: string, repo: string): FeatureExtension {
  return { name: folder, folder, repo };
}

// The folders and public repositories of the back end's sources table; a test checks that
// they agree. The shell's configuration may name other repositories.
export const featureExtensions = {
  vlmNodes: extension("ComfyUI_VLM_nodes", "https://github.com/gokayfem/ComfyUI_VLM_nodes"),
  parlerTts: extension("ComfyUI_ParlerTTS", "https://github.com/smthemex/ComfyUI_ParlerTTS"),
  animateDiff: extension(
    "ComfyUI-AnimateDiff-Evolved",
    "https://github.com/Kosinkadink/ComfyUI-AnimateDiff-Evolved",
  ),
  videoHelperSuite: extension(
    "ComfyUI-VideoHelperSuite",
    "https://github.com/Kosinkadink/ComfyUI-VideoHelperSuite",
  ),
} satisfies Record<string, FeatureExtension>;

/** The back end's check whether a feature's model files are there. */
export type ReadinessCommand = Extract<CommandName, `check_${FeatureId}_model_ready`>;

export interface FeatureConfig {
  id: FeatureId;
  containerId: string;
  nodeTypes: readonly string[];
  extensionFolders: readonly string[];
  readinessCommand: ReadinessCommand;
  setupFlag: string;
  /** Installed one after another by the one-click install. */
  installs: readonly FeatureExtension[];
  /** Shown in the missing-extension panel. */
  panelExtensionName: string;
  /** After a one-click install the panel offers the engine restart; otherwise an alert says so. */
  installOffersRestart: boolean;
  /** Console line of a failed set-up check. */
  setupCheckFailure: string;
  preparationGraph: () => WorkflowGraph;
  /** None: the preparation's graph fetches what it needs itself. */
  modelDownloads: ModelDownloads | null;
}


/** The engine's own web page, on the engine endpoint. */
export const COMFYUI_WEB_PAGE = "http://127.0.0.1:8188";

/** One model file the engine needs from the model hub. */
export interface HubModelDownload {
  modelId: number;
  /** Repository on the model hub, owner included. */
  repository: string;
  sourceFile: string;
  fileName: string;
  subFolder: string;
  /** Log line written before this download. */
  announcement: string;
}

/** Files fetched before a preparation while the readiness command finds the models missing. */
export interface ModelDownloads {
  /** Log lines before the first download and after the last. */
  starting: string;
  done: string;
  files: readonly HubModelDownload[];
}

/** The hub's direct file address: {hub}/{owner}/{repository}/resolve/main/{file}. */
export function modelHubFileUrl(hub: string, download: HubModelDownload): string {
  return `${hub.replace(/\/+$/, "")}/${download.repository}/resolve/main/${download.sourceFile}`;
}
