import { afterEach, describe, expect, it, vi } from "vitest";
import type { AspectRatio } from "../../ui/src/image/imageStore";
import { baseSize, buildImageWorkflow, imageSize, imageWorkflowTemplate } from "../../ui/src/image/imageWorkflow";

describe("image sizes", () => {
  it.each<[string, number]>([
    ["Juggernaut_XL_v9.safetensors", 1024],
    ["sdxl_base.safetensors", 1024],
    ["v1-5-pruned-emaonly.safetensors", 512],
    ["realisticVision.safetensors", 512],
  ])("%s has base size %i", (name, base) => {
    expect(baseSize(name)).toBe(base);
  });

  it.each<[AspectRatio, number, number, number]>([
    ["square", 1024, 1024, 1024],
    ["vertical", 1024, 675, 1024],
    ["horizontal", 1024, 1024, 675],
    ["square", 512, 512, 512],
    ["vertical", 512, 337, 512],
    ["horizontal", 512, 512, 337],
  ])("%s at %i is %i x %i", (aspect, base, width, height) => {
    expect(imageSize(aspect, base)).toEqual({ width, height });
  });
});

describe("buildImageWorkflow", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["Juggernaut_XL_v9.safetensors", "vertical", 675, 1024],
    ["v1-5-pruned-emaonly.safetensors", "horizontal", 512, 337],
  ] as const)("%s, %s: the whole graph", (checkpoint, aspect, width, height) => {
    vi.spyOn(Math, "random").mockReturnValue(0.4242421);
    const size = imageSize(aspect, baseSize(checkpoint));
    expect(size).toEqual({ width, height });
    const graph = buildImageWorkflow("a red fox", "", size.width, size.height, checkpoint);
    expect(graph).toEqual({
      "3": {
        inputs: {
          seed: 424242,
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
      "4": { inputs: { ckpt_name: checkpoint }, class_type: "CheckpointLoaderSimple", _meta: { title: "Load Checkpoint" } },
      "5": {
        inputs: { width, height, batch_size: 1 },
        class_type: "EmptyLatentImage",
        _meta: { title: "Empty Latent Image" },
      },
      "6": {
        inputs: { text: "a red fox", clip: ["4", 1] },
        class_type: "CLIPTextEncode",
        _meta: { title: "CLIP Text Encode (Prompt)" },
      },
      "7": {
        inputs: { text: "", clip: ["4", 1] },
        class_type: "CLIPTextEncode",
        _meta: { title: "CLIP Text Encode (Negative Prompt)" },
      },
      "8": { inputs: { samples: ["3", 0], vae: ["4", 2] }, class_type: "VAEDecode", _meta: { title: "VAE Decode" } },
      "9": {
        inputs: { filename_prefix: "Brindomar", images: ["8", 0] },
        class_type: "SaveImage",
        _meta: { title: "Save Image" },
      },
    });
  });

  it.each([
    [0, 0],
    [0.9999999, 999_999],
  ])("random %f gives seed %i", (random, seed) => {
    vi.spyOn(Math, "random").mockReturnValue(random);
    expect(buildImageWorkflow("p", "n", 512, 512, "m")["3"].inputs.seed).toBe(seed);
  });

  it("leaves the template as it was", () => {
    const before = JSON.stringify(imageWorkflowTemplate);
    const graph = buildImageWorkflow("p", "n", 1, 2, "m");
    graph["9"].inputs.filename_prefix = "changed";
    expect(JSON.stringify(imageWorkflowTemplate)).toBe(before);
    expect(imageWorkflowTemplate["3"].inputs.seed).toBe(12345);
  });
});
