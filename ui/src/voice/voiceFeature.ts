/*
 * What the voice screen's set-up, one-click install and model preparation need: its node types,
 * extensions, set-up flag, readiness command and preparation graph.
 */
import { featureExtensions, type FeatureConfig } from "../featureScreen/featureConfig";
import { buildVoiceWorkflow } from "./voiceWorkflow";

export const voiceFeature: FeatureConfig = {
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
  modelDownloads: null,
};
