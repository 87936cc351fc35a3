/* The video screen's graph: the text-to-video template, its resolutions and its builder. */
import type { WorkflowGraph } from "../featureScreen/types";
import { copyGraph, randomSeed } from "../featureScreen/workflowCopy";

export const VIDEO_OUTPUT_PREFIX = "VideoGen";
export const VIDEO_FPS = 8;
export const MIN_VIDEO_FRAMES = 8;
export const MAX_VIDEO_FRAMES = 80;

export const videoWorkflowTemplate: WorkflowGraph = {
  "1": {
    inputs: { ckpt_name: "realisticVisionV60B1_v51VAE.safetensors" },
    class_type: "CheckpointLoaderSimple",
    _meta: { title: "Load Checkpoint" },
  },
  "2": {
    inputs: {
      model_name: "v3_sd15_mm.ckpt",
      beta_schedule: "sqrt_linear (AnimateDiff)",
      model: ["1", 0],
      context_options: ["9", 0],
    },
    class_type: "ADE_AnimateDiffLoaderWithContext",
    _meta: { title: "AnimateDiff Loader" },
  },
  "3": {
    inputs: { width: 384, height: 512, batch_size: 8 },
    class_type: "EmptyLatentImage",
    _meta: { title: "Empty Latent Image" },
  },
  "4": {
    inputs: { text: "A beautiful sunset over the ocean, high quality", clip: ["1", 1] },
    class_type: "CLIPTextEncode",
    _meta: { title: "CLIP Text Encode (Positive)" },
  },
  "5": {
    inputs: { text: "bad quality, blurry, low resolution, static", clip: ["1", 1] },
    class_type: "CLIPTextEncode",
    _meta: { title: "CLIP Text Encode (Negative)" },
  },
  "6": {
    inputs: {
      seed: 42,
      steps: 20,
      cfg: 7,
      sampler_name: "euler",
      scheduler: "sgm_uniform",
      denoise: 1,
      model: ["2", 0],
      positive: ["4", 0],
      negative: ["5", 0],
      latent_image: ["3", 0],
    },
    class_type: "KSampler",
    _meta: { title: "KSampler" },
  },
  "7": {
    inputs: { samples: ["6", 0], vae: ["1", 2] },
    class_type: "VAEDecode",
    _meta: { title: "VAE Decode" },
  },
  "8": {
    inputs: {
      images: ["7", 0],
      fps: 8,
      loop_count: 0,
      frame_rate: 8,
      filename_prefix: VIDEO_OUTPUT_PREFIX,
      format: "video/h264-mp4",
      pingpong: false,
      save_output: true,
    },
    class_type: "VHS_VideoCombine",
    _meta: { title: "Video Combine (VHS)" },
  },
  "9": {
    inputs: {
      context_length: 16,
      context_stride: 1,
      context_overlap: 4,
      context_schedule: "uniform",
      closed_loop: false,
      fuse_method: "flat",
      use_internal_controlnet: true,
      prev_context_opts: null,
    },
    class_type: "ADE_AnimateDiffUniformContextOptions",
    _meta: { title: "Uniform Context Options" },
  },
};

export interface VideoResolution {
  key: "ratio_vertical" | "ratio_horizontal" | "ratio_square" | "ratio_low";
  width: number;
  height: number;
  display: string;
}

/** The selector's value is the index into this list. */
export const videoResolutions: readonly VideoResolution[] = [
  { key: "ratio_vertical", width: 384, height: 512, display: "384x512" },
  { key: "ratio_horizontal", width: 512, height: 384, display: "512x384" },
  { key: "ratio_square", width: 512, height: 512, display: "512x512" },
  { key: "ratio_low", width: 256, height: 256, display: "256x256" },
];

/** Option text of a size; the low-resolution one is the same in every language. */
export function resolutionLabel(resolution: VideoResolution, t: (key: string) => string): string {
  if (resolution.key === "ratio_low") return "256x256 (Low-Res)";
  return `${t(`generator.${resolution.key}`)} (${resolution.display})`;
}

export function videoFrameCount(durationSeconds: number): number {
  return Math.min(MAX_VIDEO_FRAMES, Math.max(MIN_VIDEO_FRAMES, durationSeconds * VIDEO_FPS));
}

export function buildVideoWorkflow(
  prompt: string,
  duration = 2,
  width = 384,
  height = 512,
  steps = 20,
  cfg = 7,
  prefix = VIDEO_OUTPUT_PREFIX,
): WorkflowGraph {
  const graph = copyGraph(videoWorkflowTemplate);
  const frames = videoFrameCount(duration);
  Object.assign(graph["3"].inputs, { width, height, batch_size: frames });
  graph["4"].inputs.text = prompt;
  Object.assign(graph["6"].inputs, { seed: randomSeed(), steps, cfg });
  Object.assign(graph["8"].inputs, { fps: VIDEO_FPS, frame_rate: VIDEO_FPS, filename_prefix: prefix });
  return graph;
}
