/*
 * What the music screen's set-up, one-click install and model preparation need: its node types,
 * extensions, set-up flag, readiness command and preparation graph.
 */
import { featureExtensions, type FeatureConfig } from "../featureScreen/featureConfig";
import { buildMusicWorkflow } from "./musicWorkflow";

export const musicFeature: FeatureConfig = {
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
  modelDownloads: null,
};
