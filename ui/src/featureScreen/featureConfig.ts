/*
 * What the music, voice and video screens differ in outside their forms: node types, extensions,
 * set-up flags, readiness commands and preparation graphs.
 */
import type { CommandName } from "../lib/commands";
import type { FeatureId, WorkflowGraph } from "./types";
import { buildMusicWorkflow } from "../music/musicWorkflow";
import { buildVoiceWorkflow } from "../voice/voiceWorkflow";
import { buildVideoWorkflow } from "../video/videoWorkflow";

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
}

export const featureConfigs: Record<FeatureId, FeatureConfig> = {
  music: {
    id: "music",
    containerId: "music-generator-container",
    nodeTypes: ["AudioLDM2Node"],
    extensionFolders: [],
    readinessCommand: "check_music_model_ready",
    setupFlag: "music_setup_done",
    installs: [featureExtensions.vlmNodes],
    panelExtensionName: featureExtensions.vlmNodes.name,
    installOffersRestart: true,
    setupCheckFailure: "Failed to check music extension setup status:",
    preparationGraph: () => buildMusicWorkflow("test music", 5),
  },
  voice: {
    id: "voice",
    containerId: "voice-generator-container",
    nodeTypes: ["ParlerTTS_LoadModel"],
    extensionFolders: [featureExtensions.parlerTts.folder],
    readinessCommand: "check_voice_model_ready",
    setupFlag: "voice_setup_done",
    installs: [featureExtensions.parlerTts],
    panelExtensionName: featureExtensions.parlerTts.name,
    installOffersRestart: true,
    setupCheckFailure: "Failed to check voice setup status:",
    preparationGraph: () => buildVoiceWorkflow("test", "A speaker."),
  },
  video: {
    id: "video",
    containerId: "video-generator-container",
    nodeTypes: ["ADE_AnimateDiffLoaderWithContext", "VHS_VideoCombine"],
    extensionFolders: [featureExtensions.animateDiff.folder, featureExtensions.videoHelperSuite.folder],
    readinessCommand: "check_video_model_ready",
    setupFlag: "video_setup_done",
    installs: [featureExtensions.animateDiff, featureExtensions.videoHelperSuite],
    panelExtensionName: featureExtensions.animateDiff.name,
    installOffersRestart: false,
    setupCheckFailure: "Failed to check video extension setup status:",
    preparationGraph: () => buildVideoWorkflow("test", 1, 256, 256, 3, 1, "VideoGen"),
  },
};

/** The engine's own web page, on the engine endpoint. */
export const COMFYUI_WEB_PAGE = "http://127.0.0.1:8188";

export interface VideoModelDownload {
  modelId: number;
  /** Repository on the model hub, owner included. */
  repository: string;
  sourceFile: string;
  fileName: string;
  subFolder: string;
  /** Log line written before this download. */
  announcement: string;
}

export const videoModelDownloads: readonly VideoModelDownload[] = [
  {
    modelId: 2001,
    repository: "SG161222/Realistic_Vision_V6.0_B1_noVAE",
    sourceFile: "Realistic_Vision_V6.0_NV_B1.safetensors",
    fileName: "realisticVisionV60B1_v51VAE.safetensors",
    subFolder: "checkpoints",
    announcement: "Downloading realisticVisionV60B1_v51VAE.safetensors (SD Checkpoint)...",
  },
  {
    modelId: 2002,
    repository: "guoyww/animatediff",
    sourceFile: "v3_sd15_mm.ckpt",
    fileName: "v3_sd15_mm.ckpt",
    subFolder: "animatediff_models",
    announcement: "Downloading v3_sd15_mm.ckpt (AnimateDiff Motion Module)...",
  },
];

/** The hub's direct file address: {hub}/{owner}/{repository}/resolve/main/{file}. */
export function modelHubFileUrl(hub: string, download: VideoModelDownload): string {
  return `${hub.replace(/\/+$/, "")}/${download.repository}/resolve/main/${download.sourceFile}`;
}
