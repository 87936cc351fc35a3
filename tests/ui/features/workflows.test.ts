import { afterEach, describe, expect, it, vi } from "vitest";
import { buildMusicWorkflow, musicWorkflowTemplate } from "../../../ui/src/music/musicWorkflow";
import { buildVoiceWorkflow, voiceWorkflowTemplate } from "../../../ui/src/voice/voiceWorkflow";
import {
  buildVideoWorkflow,
  resolutionLabel,
  videoResolutions,
  videoWorkflowTemplate,
} from "../../../ui/src/video/videoWorkflow";
import type { WorkflowGraph } from "../../../ui/src/featureScreen/types";

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

type NodeRow = [id: string, classType: string, title: string, fixed: Record<string, unknown>];

function expectNodes(graph: WorkflowGraph, rows: NodeRow[], replaced: Record<string, Record<string, unknown>>) {
  expect(Object.keys(graph)).toEqual(rows.map(([id]) => id));
  for (const [id, classType, title, fixed] of rows) {
    expect(graph[id]).toEqual({ class_type: classType, _meta: { title }, inputs: { ...fixed, ...replaced[id] } });
  }
}

const musicNodes: NodeRow[] = [
  ["1", "AudioLDM2Node", "AudioLDM-2 Node", {
    negative_prompt: "", guidance_scale: 3.5, n_candidates: 1, sample_rate: 16000, extension: "wav",
  }],
  ["2", "SaveAudioNode", "Save Audio Node", {
    waveforms: ["1", 0], sample_rate: ["1", 1], extension: "wav", filename: "MusicGen",
  }],
];

const voiceNodes: NodeRow[] = [
  ["1", "ParlerTTS_LoadModel", "ParlerTTS_LoadModel", { repo_id: "parler-tts/parler-tts-mini-v1" }],
  ["2", "ParlerTTS_Sampler", "ParlerTTS_Sampler", { model: ["1", 0] }],
  ["3", "SaveAudio", "Save Audio", { audio: ["2", 0] }],
];

const videoNodes: NodeRow[] = [
  ["1", "CheckpointLoaderSimple", "Load Checkpoint", { ckpt_name: "realisticVisionV60B1_v51VAE.safetensors" }],
  ["2", "ADE_AnimateDiffLoaderWithContext", "AnimateDiff Loader", {
    model_name: "v3_sd15_mm.ckpt", beta_schedule: "sqrt_linear (AnimateDiff)", model: ["1", 0], context_options: ["9", 0],
  }],
  ["3", "EmptyLatentImage", "Empty Latent Image", {}],
  ["4", "CLIPTextEncode", "CLIP Text Encode (Positive)", { clip: ["1", 1] }],
  ["5", "CLIPTextEncode", "CLIP Text Encode (Negative)", {
    text: "bad quality, blurry, low resolution, static", clip: ["1", 1],
  }],
  ["6", "KSampler", "KSampler", {
    sampler_name: "euler", scheduler: "sgm_uniform", denoise: 1,
    model: ["2", 0], positive: ["4", 0], negative: ["5", 0], latent_image: ["3", 0],
  }],
  ["7", "VAEDecode", "VAE Decode", { samples: ["6", 0], vae: ["1", 2] }],
  ["8", "VHS_VideoCombine", "Video Combine (VHS)", {
    images: ["7", 0], loop_count: 0, format: "video/h264-mp4", pingpong: false, save_output: true,
  }],
  ["9", "ADE_AnimateDiffUniformContextOptions", "Uniform Context Options", {
    context_length: 16, context_stride: 1, context_overlap: 4, context_schedule: "uniform",
    closed_loop: false, fuse_method: "flat", use_internal_controlnet: true, prev_context_opts: null,
  }],
];

describe("music graph", () => {
  it.each([
    ["lo-fi beat", 30, 0.25, 250000],
    ["   ", undefined, 0, 0],
  ])("text %j for %s s with random %s", (text, duration, random, seed) => {
    vi.spyOn(Math, "random").mockReturnValue(random);
    const graph = duration === undefined ? buildMusicWorkflow(text) : buildMusicWorkflow(text, duration);
    expectNodes(graph, musicNodes, { "1": { text, duration: duration ?? 10, seed } });
  });
});

describe("music duration", () => {
  it.each([
    [1, 1],
    [5, 5],
    [60, 60],
    [61, 60],
    [300, 60],
    [0, 1],
  ])("%s s reaches the graph as %s s, within what the music node takes", (chosen, sent) => {
    expect(buildMusicWorkflow("a", chosen)["1"].inputs.duration).toBe(sent);
  });
});

describe("a generation's file name", () => {
  it.each([
    ["music", () => buildMusicWorkflow("a", 10, "MusicGen_1700000000123"), (g: WorkflowGraph) => g["2"].inputs.filename],
    ["voice", () => buildVoiceWorkflow("a", "b", "VoiceGen_1700000000123"), (g: WorkflowGraph) => g["3"].inputs.filename_prefix],
  ] as const)("of %s is the run's own prefix when one is given", (_feature, build, nameOf) => {
    expect(nameOf(build())).toMatch(/^(Music|Voice)Gen_1700000000123$/);
  });
});

describe("voice graph", () => {
  it.each([
    ["Hello there", "A deep male voice.", "A deep male voice."],
    ["Hi", "", ""],
    ["Hi", undefined, "A female speaker with a clear voice."],
  ])("speaks %j described as %j", (prompt, description, sentDescription) => {
    vi.useFakeTimers({ now: 1_700_000_000_123 });
    const graph = buildVoiceWorkflow(prompt, description);
    expectNodes(graph, voiceNodes, {
      "2": { prompt, description: sentDescription },
      "3": { filename_prefix: "VoiceGen_1700000000123" },
    });
    expect(graph["2"].inputs).not.toHaveProperty("seed");
  });
});

describe("video graph", () => {
  it.each([
    // duration, frames
    [0, 8],
    [1, 8],
    [2, 16],
    [10, 80],
    [20, 80],
  ])("%s s give %s frames", (duration, frames) => {
    vi.spyOn(Math, "random").mockReturnValue(0.9999999);
    const graph = buildVideoWorkflow("a cat", duration, 512, 384, 25, 7.5, "VideoGen_42");
    expectNodes(graph, videoNodes, {
      "3": { width: 512, height: 384, batch_size: frames },
      "4": { text: "a cat" },
      "6": { seed: 999999, steps: 25, cfg: 7.5 },
      "8": { fps: 8, frame_rate: 8, filename_prefix: "VideoGen_42" },
    });
  });

  it("takes its defaults: 2 s, 384 × 512, 20 steps, cfg 7, prefix VideoGen", () => {
    vi.spyOn(Math, "random").mockReturnValue(0.5);
    const graph = buildVideoWorkflow("x");
    expect(graph["3"].inputs).toEqual({ width: 384, height: 512, batch_size: 16 });
    expect(graph["6"].inputs).toMatchObject({ seed: 500000, steps: 20, cfg: 7 });
    expect(graph["8"].inputs.filename_prefix).toBe("VideoGen");
  });

  it.each([
    [0, "ratio_vertical", 384, 512, "generator.ratio_vertical (384x512)"],
    [1, "ratio_horizontal", 512, 384, "generator.ratio_horizontal (512x384)"],
    [2, "ratio_square", 512, 512, "generator.ratio_square (512x512)"],
    [3, "ratio_low", 256, 256, "256x256 (Low-Res)"],
  ])("size %s is %s, %s × %s, shown as %j", (index, key, width, height, label) => {
    const size = videoResolutions[index];
    expect(size).toEqual({ key, width, height, display: `${width}x${height}` });
    expect(resolutionLabel(size, (k) => k)).toBe(label);
  });
  it("offers exactly four sizes", () => expect(videoResolutions).toHaveLength(4));
});

describe("every build", () => {
  it.each([
    ["music", musicWorkflowTemplate, () => buildMusicWorkflow("a"), (g: WorkflowGraph) => g["1"].inputs.seed],
    ["voice", voiceWorkflowTemplate, () => buildVoiceWorkflow("a"), () => undefined],
    ["video", videoWorkflowTemplate, () => buildVideoWorkflow("a"), (g: WorkflowGraph) => g["6"].inputs.seed],
  ] as const)("of %s is a copy of its template with a fresh seed", (name, template, build, seedOf) => {
    const before = JSON.stringify(template);
    const seeds = Array.from({ length: 20 }, () => {
      const graph = build();
      graph["1"].inputs.changed = true;
      return seedOf(graph);
    });
    expect(JSON.stringify(template)).toBe(before);
    if (name === "voice") {
      expect(seeds.every((seed) => seed === undefined)).toBe(true);
      return;
    }
    for (const seed of seeds) expect(Number.isInteger(seed) && Number(seed) >= 0 && Number(seed) <= 999999).toBe(true);
    expect(new Set(seeds).size).toBeGreaterThan(1);
  });
});
