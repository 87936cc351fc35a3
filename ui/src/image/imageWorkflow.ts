/* The image screen's graph: the text-to-image template and the size of each aspect. */
import type { WorkflowGraph } from "../lib/types";

export type AspectRatio = "square" | "vertical" | "horizontal";

/** The engine's text-to-image graph; every build replaces the seed, checkpoint, size and both texts. */
export const imageWorkflowTemplate: WorkflowGraph = {
  "3": {
    inputs: {
      seed: 12345,
      steps: 20,
      cfg: 8,
      sampler_name: "euler",
      scheduler: "normal",
      denoise: 1,
      model: ["4", 0],
      positive: ["6", 0],
      negative: ["7", 0],
      latent_image: ["5", 0],
    },
    class_type: "KSampler",
    _meta: { title: "KSampler" },
  },
  "4": {
    inputs: { ckpt_name: "v1-5-pruned-emaonly.safetensors" },
    class_type: "CheckpointLoaderSimple",
    _meta: { title: "Load Checkpoint" },
  },
  "5": {
    inputs: { width: 512, height: 512, batch_size: 1 },
    class_type: "EmptyLatentImage",
    _meta: { title: "Empty Latent Image" },
  },
  "6": {
    inputs: { text: "masterpiece, best quality, ", clip: ["4", 1] },
    class_type: "CLIPTextEncode",
    _meta: { title: "CLIP Text Encode (Prompt)" },
  },
  "7": {
    inputs: { text: "bad quality, worst quality", clip: ["4", 1] },
    class_type: "CLIPTextEncode",
    _meta: { title: "CLIP Text Encode (Negative Prompt)" },
  },
  "8": {
    inputs: { samples: ["3", 0], vae: ["4", 2] },
    class_type: "VAEDecode",
    _meta: { title: "VAE Decode" },
  },
  "9": {
    inputs: { filename_prefix: "Brindomar", images: ["8", 0] },
    class_type: "SaveImage",
    _meta: { title: "Save Image" },
  },
};

/** XL checkpoints are trained at 1024 pixels, the others at 512. */
export function baseSize(checkpoint: string): number {
  return checkpoint.toLowerCase().includes("xl") ? 1024 : 512;
}

export function imageSize(aspect: AspectRatio, base: number): { width: number; height: number } {
  const short = Math.floor(base * 0.66);
  if (aspect === "vertical") return { width: short, height: base };
  if (aspect === "horizontal") return { width: base, height: short };
  return { width: base, height: base };
}

export function buildImageWorkflow(
  prompt: string,
  negativePrompt: string,
  width: number,
  height: number,
  checkpoint: string,
): WorkflowGraph {
  const graph = JSON.parse(JSON.stringify(imageWorkflowTemplate)) as WorkflowGraph;
  graph["4"].inputs.ckpt_name = checkpoint;
  graph["6"].inputs.text = prompt;
  graph["7"].inputs.text = negativePrompt;
  graph["5"].inputs.width = width;
  graph["5"].inputs.height = height;
  graph["3"].inputs.seed = Math.floor(Math.random() * 1_000_000);
  return graph;
}
