/*
 * What the video screen's set-up, one-click install and model preparation need: its node types,
 * extensions, set-up flag, readiness command, preparation graph and the model files it fetches
 * before a preparation.
 */
import { featureExtensions, type FeatureConfig } from "../featureScreen/featureConfig";
import { buildVideoWorkflow } from "./videoWorkflow";

export const videoFeature: FeatureConfig = {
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
  modelDownloads: {
    starting: "Downloading required video models...",
    done: "All video models downloaded successfully.",
    files: [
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
    ],
  },
};
